// Starts one program on the X display and reports, one line each on standard output, when it
// started, which commands its page sent (from the program's "bench-mark" lines), when its window
// appeared, when its page and its splash were first on the screen, and when the window changed
// size. Standard input steers it: "quit" (or end of input) ends the program with SIGTERM.
//
//   startup_watch --until page|splash -- PROGRAM [ARGS...]
//
// Lines: "pid <pid>", "start <ns>", "command <name> <ns>", "window …", "paint …", "size …",
// "exited <wait status> <ns>". Times are CLOCK_MONOTONIC nanoseconds.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "monotonic.hpp"
#include "screen_watch.hpp"

namespace {

using namespace velmora::bench;

void emit(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Splits the program's output into lines; its own "bench-mark" lines are passed on without the
// prefix, anything else goes to standard error.
class LineReader {
 public:
  // False once the pipe has reached its end.
  bool drain(int fd) {
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n == 0) return false;
      if (n < 0) return true;  // EAGAIN: nothing more for now
      buffer_.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        const std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        constexpr std::string_view kPrefix = "bench-mark ";
        if (line.starts_with(kPrefix)) {
          emit(line.substr(kPrefix.size()));
        } else {
          std::fprintf(stderr, "%s\n", line.c_str());
        }
      }
    }
  }

 private:
  std::string buffer_;
};

int usage() {
  std::fprintf(stderr, "usage: startup_watch --until page|splash -- PROGRAM [ARGS...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 4 || args[0] != "--until" || args[2] != "--") return usage();
  Paint until = Paint::none;
  if (args[1] == "page") until = Paint::page;
  if (args[1] == "splash") until = Paint::splash;
  if (until == Paint::none) return usage();
  const std::vector<std::string> program(args.begin() + 3, args.end());

  auto watch = ScreenWatch::open(until, emit);
  if (!watch) {
    std::fprintf(stderr, "startup_watch: %s\n", watch.error().c_str());
    return 1;
  }
  fcntl((*watch)->fd(), F_SETFD, FD_CLOEXEC);

  auto child = start_child(program);
  if (!child) {
    std::fprintf(stderr, "startup_watch: %s\n", child.error().c_str());
    return 1;
  }
  emit(fmt::format("pid {}", child->pid));
  (*watch)->watch_pid(child->pid);

  LineReader lines;
  bool child_output_open = true;
  fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);
  std::string input;
  for (;;) {
    (*watch)->dispatch();
    pollfd fds[4] = {{(*watch)->fd(), POLLIN, 0},
                     {child->pidfd, POLLIN, 0},
                     {STDIN_FILENO, POLLIN, 0},
                     {child_output_open ? child->stdout_fd : -1, POLLIN, 0}};
    if (poll(fds, 4, -1) < 0) continue;
    if (fds[3].revents != 0) child_output_open = lines.drain(child->stdout_fd);
    bool quit = false;
    if (fds[2].revents != 0) {
      char chunk[256];
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n == 0) quit = true;
      if (n > 0) input.append(chunk, static_cast<std::size_t>(n));
      if (input.find("quit") != std::string::npos) quit = true;
    }
    if (quit || fds[1].revents != 0) {
      const int status = quit ? stop_child(*child, 5000) : reap_child(*child);
      if (child_output_open) lines.drain(child->stdout_fd);
      emit(fmt::format("exited {} {}", status, monotonic_ns()));
      return 0;
    }
  }
}
