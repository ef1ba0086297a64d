/*
 * Fills a buffer from the kernel's generator, asking again for the rest whenever getrandom returns
 * fewer bytes than wanted or a signal interrupts it.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/platform.hpp"
#include "platform/random.hpp"

namespace velmora::platform {

Status random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const auto got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace velmora::platform
