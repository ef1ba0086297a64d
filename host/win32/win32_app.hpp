#pragma once

#include <memory>
#include <string>

#include "host/app_config.hpp"
#include "host/host.hpp"
#include "host/win32/ui_queue.hpp"
#include "host/win32/win32_window.hpp"
#include "host/window_table.hpp"

namespace velmora::host::win32 {

// The application handle of the Win32 backend. Windows and the loop belong to the UI thread;
// emit(), post() and request_exit() go through the UI thread's queue and may be called anywhere.
class Win32App final : public App, public std::enable_shared_from_this<Win32App> {
 public:
  Win32App(std::shared_ptr<const AppConfig> config, std::shared_ptr<Win32UiQueue> queue);

  std::shared_ptr<Window> window(std::string_view label) override;
  void emit(std::string_view event, std::string payload_json) override;
  void post(std::function<void(App&)> task) override;
  StateStore& state() override { return state_; }
  std::optional<std::filesystem::path> resource_dir() const override;
  void request_exit(int code) override;

  void add_window(std::shared_ptr<Win32Window> window);
  const WindowTable<Win32Window>& windows() const { return windows_; }
  // A window is gone; the loop ends with the last one.
  void window_destroyed(const std::string& label);

 private:
  void on_ui_thread(std::function<void(Win32App&)> fn);

  std::shared_ptr<const AppConfig> config_;
  std::shared_ptr<Win32UiQueue> queue_;
  StateStore state_;
  WindowTable<Win32Window> windows_;
  int exit_code_ = 0;
};

}  // namespace velmora::host::win32
