#pragma once

#include <string_view>

namespace velmora::bench {

// Prints "bench-mark command <name> <CLOCK_MONOTONIC ns>" on standard output, flushed at once,
// for the start-up watcher that reads this program's output.
void mark_command(std::string_view name);

}  // namespace velmora::bench
