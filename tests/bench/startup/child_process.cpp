/*
 * Starts a program with its standard output on a pipe, and stops or reaps it. The parent gets the
 * pipe's read end and a pidfd; stop_child waits on that pidfd before reap_child collects the
 * status. Both descriptors stay open for the caller.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "monotonic.hpp"

namespace velmora::bench {

Result<Child> start_child(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program given");
  int fds[2];
  // Both ends close at exec, but the copy dup2 puts on standard output does not inherit the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(fmt::format("pipe: {}", std::strerror(errno)));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return fail(fmt::format("fork: {}", std::strerror(errno)));
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    dup2(fds[1], STDOUT_FILENO);
    char line[64];
    const long long now = monotonic_ns();
    int n = 0;
    char digits[24];
    // Digits come out lowest first, so 120 is stored as 0, 2, 1 and copied backwards.
    long long v = now;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    const char prefix[] = "bench-mark start ";
    std::size_t len = sizeof(prefix) - 1;
    std::memcpy(line, prefix, len);
    while (n > 0) line[len++] = digits[--n];
    line[len++] = '\n';
    (void)!write(STDOUT_FILENO, line, len);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // While the parent held this write end, the pipe would never report end of file.
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return fail(fmt::format("pidfd_open: {}", std::strerror(errno)));
  }
  return Child{pid, fds[0], pidfd};
}

int reap_child(const Child& child) {
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

int stop_child(const Child& child, int grace_ms) {
  kill(child.pid, SIGTERM);
  pollfd p{child.pidfd, POLLIN, 0};
  if (poll(&p, 1, grace_ms) == 0) kill(child.pid, SIGKILL);
  return reap_child(child);
}

}  // namespace velmora::bench
