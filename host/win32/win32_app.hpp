#pragma once

#include <memory>
#include <string>

#include "host/app_base.hpp"
#include "host/app_config.hpp"
#include "host/win32/ui_queue.hpp"
#include "host/win32/win32_window.hpp"

namespace velmora::host::win32 {

// The application handle of the Win32 backend. emit(), post() and request_exit() go through the
// UI thread's queue and may be called anywhere.
class Win32App final : public AppBase<Win32App, Win32Window> {
 public:
  Win32App(std::shared_ptr<const AppConfig> config, std::shared_ptr<Win32UiQueue> queue);

  void emit(std::string_view event, std::string payload_json) override;

 private:
  friend AppBase;
  void end_loop() { ::PostQuitMessage(exit_code()); }
  // Let go from the loop, not inside the window's own WM_NCDESTROY.
  void release_window(std::shared_ptr<Win32Window> window) {
    queue().push([gone = std::move(window)] {});
  }
};

}  // namespace velmora::host::win32
