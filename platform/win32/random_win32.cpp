#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <limits>

#include "platform/platform.hpp"
#include "platform/random.hpp"

namespace velmora::platform {

Status random_bytes(std::span<std::uint8_t> out) {
  if (out.size() > std::numeric_limits<ULONG>::max()) return fail("too many random bytes asked");
  const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) return fail("the system's random generator refused");
  return {};
}

}  // namespace velmora::platform
