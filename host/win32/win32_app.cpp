/*
 * Keeps the app's windows by label and brings work to the UI thread. Events, posted tasks and exit
 * requests are queued with a weak reference, so waiting work does not keep the app alive. The
 * message loop is told to quit when the last window goes or on request.
 */
#include "host/win32/win32_app.hpp"

#include "host/resource_dir.hpp"

namespace velmora::host::win32 {

Win32App::Win32App(std::shared_ptr<const AppConfig> config, std::shared_ptr<Win32UiQueue> queue)
    : config_(std::move(config)), queue_(std::move(queue)) {}

std::shared_ptr<Window> Win32App::window(std::string_view label) {
  return live_window(windows_, label);
}

void Win32App::add_window(std::shared_ptr<Win32Window> window) {
  // A window whose label is already in use replaces the earlier one.
  windows_[window->label()] = std::move(window);
}

void Win32App::window_destroyed(const std::string& label) {
  if (const auto it = windows_.find(label); it != windows_.end()) {
    // Let go from the loop, not inside the window's own WM_NCDESTROY.
    queue_->push([gone = std::move(it->second)] {});
    windows_.erase(it);
  }
  // Uses the code of an earlier request_exit(), if there was one.
  if (windows_.empty()) ::PostQuitMessage(exit_code_);
}

std::optional<std::filesystem::path> Win32App::resource_dir() const {
  return executable_resource_dir();
}

void Win32App::on_ui_thread(std::function<void(Win32App&)> fn) {
  queue_->push_for(weak_from_this(), std::move(fn));
}

void Win32App::emit(std::string_view event, std::string payload_json) {
  // The name is copied, since the caller's view may be gone when the task runs.
  on_ui_thread([name = std::string(event), payload = std::move(payload_json)](Win32App& app) {
    for (const auto& [label, window] : app.windows_) {
      if (window->alive() && window->page() != nullptr) window->page()->post_event(name, payload);
    }
  });
}

void Win32App::post(std::function<void(App&)> task) {
  on_ui_thread([task = std::move(task)](Win32App& app) { task(app); });
}

void Win32App::request_exit(int code) {
  on_ui_thread([code](Win32App& app) {
    // Kept so that windows destroyed afterwards quit with the same code.
    app.exit_code_ = code;
    ::PostQuitMessage(code);
  });
}

}  // namespace velmora::host::win32
