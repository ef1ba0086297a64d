/*
 * Broadcasts an event to the page of each live window.
 */
#include "host/win32/win32_app.hpp"

namespace velmora::host::win32 {

Win32App::Win32App(std::shared_ptr<const AppConfig> config, std::shared_ptr<Win32UiQueue> queue)
    : AppBase(std::move(config), std::move(queue)) {}

void Win32App::emit(std::string_view event, std::string payload_json) {
  // The task may run after emit() has returned, so it owns a copy of the name the view points to.
  on_ui_thread([name = std::string(event), payload = std::move(payload_json)](Win32App& app) {
    for (const auto& [label, window] : app.windows()) {
      if (window->alive() && window->page() != nullptr) window->page()->post_event(name, payload);
    }
  });
}

}  // namespace velmora::host::win32
