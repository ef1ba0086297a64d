#pragma once

#include <glib.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/app_config.hpp"
#include "host/gtk/gtk_window.hpp"
#include "host/host.hpp"

namespace velmora::host::gtk {

// The application handle of the GTK backend. Windows and the loop are touched on the UI thread
// only; emit() and request_exit() hand their work to the UI thread and may be called anywhere.
class GtkApp final : public App, public std::enable_shared_from_this<GtkApp> {
 public:
  explicit GtkApp(const AppConfig& config, GMainLoop* loop);
  ~GtkApp() override;

  std::shared_ptr<Window> window(std::string_view label) override;
  void emit(std::string_view event, std::string payload_json) override;
  StateStore& state() override { return state_; }
  std::optional<std::filesystem::path> resource_dir() const override;
  void request_exit(int code) override;
  void run_on_ui_thread(std::function<void(App&)> fn) override;

  void add_window(std::shared_ptr<GtkHostWindow> window);
  // Called when a window's GTK object is destroyed; the loop ends with the last one.
  void window_destroyed(const std::string& label);
  int exit_code() const { return exit_code_; }

 private:
  void deliver_events();

  const AppConfig& config_;
  GMainLoop* loop_;
  StateStore state_;
  std::map<std::string, std::shared_ptr<GtkHostWindow>, std::less<>> windows_;
  int exit_code_ = 0;

  std::mutex events_mutex_;
  std::deque<std::string> scripts_;  // events in the order sent, as page calls
  bool delivery_scheduled_ = false;
};

}  // namespace velmora::host::gtk
