#pragma once

#include <glib.h>

#include <memory>
#include <string>

#include "host/app_config.hpp"
#include "host/gtk/gtk_window.hpp"
#include "host/gtk/ui_queue.hpp"
#include "host/host.hpp"
#include "host/window_table.hpp"

namespace velmora::host::gtk {

// The application handle of the GTK backend. Windows and the loop are touched on the UI thread
// only; emit(), post() and request_exit() hand their work to the UI thread's queue and may be
// called anywhere. The app owns what it uses (the configuration, a reference on the loop), so a
// worker that still holds it after the loop and the runtime are gone holds nothing dangling.
class GtkApp final : public App, public std::enable_shared_from_this<GtkApp> {
 public:
  GtkApp(std::shared_ptr<const AppConfig> config, GMainLoop* loop);
  ~GtkApp() override;
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;

  std::shared_ptr<Window> window(std::string_view label) override;
  void emit(std::string_view event, std::string payload_json) override;
  void post(std::function<void(App&)> task) override;
  StateStore& state() override { return state_; }
  std::optional<std::filesystem::path> resource_dir() const override;
  void request_exit(int code) override;

  void add_window(std::shared_ptr<GtkHostWindow> window);
  // Called when a window's GTK object is destroyed; the loop ends with the last one.
  void window_destroyed(const std::string& label);
  // Called once the loop has returned: later work for the UI thread is dropped.
  void loop_ended() { queue_->close(); }
  int exit_code() const { return exit_code_; }

 private:
  // Runs `fn` with the app on the UI thread, if the app still exists then.
  void on_ui_thread(std::function<void(GtkApp&)> fn);
  void deliver(const std::string& script);

  std::shared_ptr<const AppConfig> config_;
  GMainLoop* loop_;
  std::shared_ptr<GtkUiQueue> queue_ = std::make_shared<GtkUiQueue>();
  StateStore state_;
  WindowTable<GtkHostWindow> windows_;
  int exit_code_ = 0;
};

}  // namespace velmora::host::gtk
