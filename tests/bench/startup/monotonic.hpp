#pragma once

#include <time.h>

#include <cstdint>

namespace velmora::bench {

// CLOCK_MONOTONIC in nanoseconds: one clock for the watcher, the measured program and the runner
// (Python's time.monotonic_ns reads the same clock).
inline std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace velmora::bench
