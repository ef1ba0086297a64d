#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/app_config.hpp"
#include "host/host.hpp"
#include "host/resource_dir.hpp"
#include "host/ui_queue.hpp"
#include "host/window_table.hpp"

namespace velmora::host {

// What every backend's application handle does the same way: the window table, the state,
// post() and request_exit() through the UI thread's queue, and the end of the loop with the
// last window. A backend adds emit() and the two steps its system does its own way:
//   void end_loop();                                   // ends the loop with exit_code()
//   void release_window(std::shared_ptr<BackendWindow>);  // a destroyed window lets go
// Windows and the loop are touched on the UI thread only.
template <class Backend, class BackendWindow>
class AppBase : public App, public std::enable_shared_from_this<Backend> {
 public:
  AppBase(const AppBase&) = delete;
  AppBase& operator=(const AppBase&) = delete;

  std::shared_ptr<Window> window(std::string_view label) override {
    return live_window(windows_, label);
  }
  void post(std::function<void(App&)> task) override {
    on_ui_thread([task = std::move(task)](Backend& app) { task(app); });
  }
  StateStore& state() override { return state_; }
  std::optional<std::filesystem::path> resource_dir() const override {
    return executable_resource_dir();
  }
  void request_exit(int code) override {
    on_ui_thread([code](Backend& app) {
      app.exit_code_ = code;
      app.end_loop();
    });
  }

  void add_window(std::shared_ptr<BackendWindow> window) {
    windows_[window->label()] = std::move(window);
  }
  const WindowTable<BackendWindow>& windows() const { return windows_; }
  // A window's system object is gone; the loop ends with the last one.
  void window_destroyed(const std::string& label) {
    if (const auto it = windows_.find(label); it != windows_.end()) {
      auto gone = std::move(it->second);
      windows_.erase(it);
      backend().release_window(std::move(gone));
    }
    if (windows_.empty()) backend().end_loop();
  }
  int exit_code() const { return exit_code_; }

 protected:
  AppBase(std::shared_ptr<const AppConfig> config, std::shared_ptr<UiQueue> queue)
      : config_(std::move(config)), queue_(std::move(queue)) {}
  ~AppBase() override = default;

  // Runs `fn` with the app on the UI thread, if the app still exists then.
  void on_ui_thread(std::function<void(Backend&)> fn) {
    queue_->push_for(this->weak_from_this(), std::move(fn));
  }
  const AppConfig& config() const { return *config_; }
  UiQueue& queue() { return *queue_; }

 private:
  Backend& backend() { return static_cast<Backend&>(*this); }

  std::shared_ptr<const AppConfig> config_;
  std::shared_ptr<UiQueue> queue_;
  StateStore state_;
  WindowTable<BackendWindow> windows_;
  int exit_code_ = 0;
};

}  // namespace velmora::host
