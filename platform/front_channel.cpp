// The front channel's listening thread, the same on every system; the system's half takes the
// clients one by one (front_listener.hpp).
#include <system_error>
#include <thread>
#include <utility>

#include "platform/front_listener.hpp"

namespace velmora::platform {

Status FrontChannel::serve(std::function<void()> on_request) {
  auto listener = front_listener(std::move(handle_));
  if (!listener) return fail(listener.error());
  try {
    // The thread owns the listener for the rest of the process.
    std::thread([listener = std::move(*listener), on_request = std::move(on_request)] {
      name_current_thread("velmora-front");
      for (;;) {
        const auto visit = listener->next();
        if (!visit) return;  // the listener is unusable; later starts find no one to raise
        if (*visit != FrontVisit::request) continue;
        try {
          on_request();
        } catch (...) {
          // A failed request must not end the listener or the process.
        }
      }
    }).detach();
  } catch (const std::system_error& e) {
    return fail(os_error_text(e.code().value()));
  }
  return {};
}

}  // namespace velmora::platform
