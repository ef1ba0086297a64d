#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/result.hpp"

namespace velmora::bench {

// A measured program started by the watcher. Its standard output is a pipe to the watcher; the
// first line on it, "bench-mark start <ns>", is written by the child itself just before exec.
struct Child {
  pid_t pid = -1;
  int stdout_fd = -1;  // read end, non-blocking
  int pidfd = -1;      // readable once the child has ended
};

Result<Child> start_child(const std::vector<std::string>& argv);
// Asks the child to end (SIGTERM), then kills it if it is still there after `grace_ms`.
// Returns the wait status.
int stop_child(const Child& child, int grace_ms);
// Reaps a child whose pidfd has become readable; returns the wait status.
int reap_child(const Child& child);

}  // namespace velmora::bench
