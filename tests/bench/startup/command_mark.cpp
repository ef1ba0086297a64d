/*
 * Prints a timed mark and flushes it, since stdout on a pipe would otherwise hold it back.
 */
#include "command_mark.hpp"

#include <cstdio>

#include "monotonic.hpp"

namespace velmora::bench {

void mark_command(std::string_view name) {
  std::printf("bench-mark command %.*s %lld\n", static_cast<int>(name.size()), name.data(),
              static_cast<long long>(monotonic_ns()));
  std::fflush(stdout);
}

}  // namespace velmora::bench
