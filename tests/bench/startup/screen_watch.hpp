#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "frame_check.hpp"
#include "platform/result.hpp"

namespace velmora::bench {

// Watches the X server for the measured program's window without polling: the DAMAGE extension
// reports every change of the screen, and each report leads to one look at the window's pixels
// (XGetImage) until the frame wanted has been seen; then the damage watch ends. Size changes of
// the window come as ConfigureNotify events.
//
// Lines emitted: "window <id> <x> <y> <w> <h> <ns>", "paint page|splash <ns> <capture µs>",
// "size <w> <h> <ns>". Paint times are taken when the look that saw the frame has finished.
class ScreenWatch {
 public:
  using Emit = std::function<void(const std::string&)>;

  static Result<std::unique_ptr<ScreenWatch>> open(Paint until, Emit emit);
  virtual ~ScreenWatch() = default;

  virtual int fd() const = 0;
  // The window to look for: the first client window whose _NET_WM_PID is `pid`.
  virtual void watch_pid(pid_t pid) = 0;
  // Handles every event that has arrived.
  virtual void dispatch() = 0;
};

}  // namespace velmora::bench
