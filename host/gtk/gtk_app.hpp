#pragma once

#include <glib.h>

#include <memory>
#include <string>

#include "host/app_base.hpp"
#include "host/app_config.hpp"
#include "host/gtk/gtk_window.hpp"

namespace velmora::host::gtk {

// The application handle of the GTK backend. emit(), post() and request_exit() hand their work
// to the UI thread's queue and may be called anywhere. The app owns what it uses (the
// configuration, a reference on the loop), so a worker that still holds it after the loop and
// the runtime are gone holds nothing dangling.
class GtkApp final : public AppBase<GtkApp, GtkHostWindow> {
 public:
  GtkApp(std::shared_ptr<const AppConfig> config, GMainLoop* loop);
  ~GtkApp() override;

  void emit(std::string_view event, std::string payload_json) override;

  // Called once the loop has returned: later work for the UI thread is dropped.
  void loop_ended() { queue().close(); }

 private:
  friend AppBase;
  void end_loop() { g_main_loop_quit(loop_); }
  void release_window(std::shared_ptr<GtkHostWindow> window) { window->forget(); }
  void deliver(const std::string& script);

  GMainLoop* loop_;
};

}  // namespace velmora::host::gtk
