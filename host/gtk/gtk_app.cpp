/*
 * Keeps the table of open windows and carries calls from other threads over to the UI thread.
 * Events, tasks and exit requests pass through one queue and run from the loop, while window
 * lookup and removal touch the table directly. The loop stops on an exit request or once a removal
 * leaves the table empty.
 */
#include "host/gtk/gtk_app.hpp"

#include <nlohmann/json.hpp>

#include "host/page_bridge.hpp"
#include "host/resource_dir.hpp"

namespace velmora::host::gtk {

GtkApp::GtkApp(std::shared_ptr<const AppConfig> config, GMainLoop* loop)
    : config_(std::move(config)), loop_(g_main_loop_ref(loop)) {}

// May run on a worker's thread, the last to let go of the app: touches no GTK object.
GtkApp::~GtkApp() {
  g_main_loop_unref(loop_);
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  return live_window(windows_, label);
}

void GtkApp::add_window(std::shared_ptr<GtkHostWindow> window) {
  windows_[window->label()] = std::move(window);
}

void GtkApp::window_destroyed(const std::string& label) {
  if (const auto it = windows_.find(label); it != windows_.end()) {
    // Signal handlers may still share this window, so its pointers are cleared before the table
    // drops it.
    it->second->forget();
    windows_.erase(it);
  }
  if (windows_.empty()) g_main_loop_quit(loop_);
}

std::optional<std::filesystem::path> GtkApp::resource_dir() const {
  return executable_resource_dir();
}

void GtkApp::on_ui_thread(std::function<void(GtkApp&)> fn) {
  queue_->push_for(weak_from_this(), std::move(fn));
}

void GtkApp::emit(std::string_view event, std::string payload_json) {
  // The name is escaped as a JSON string, but the payload is pasted unchanged and must already be
  // valid JSON: tick with {"n":1} ends in emit("tick",{"n":1}).
  on_ui_thread([script = "window.__VELMORA__&&window.__VELMORA__.emit(" +
                         nlohmann::json(std::string(event)).dump() + "," + payload_json +
                         ")"](GtkApp& app) { app.deliver(script); });
}

void GtkApp::post(std::function<void(App&)> task) {
  on_ui_thread([task = std::move(task)](GtkApp& app) { task(app); });
}

void GtkApp::deliver(const std::string& script) {
  for (const auto& [label, window] : windows_) {
    WebKitWebView* view = window->view();
    if (view == nullptr) continue;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !is_app_origin(uri, *config_)) continue;
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

void GtkApp::request_exit(int code) {
  on_ui_thread([code](GtkApp& app) {
    // Stored before the quit, because run() reads it after the loop returns.
    app.exit_code_ = code;
    g_main_loop_quit(app.loop_);
  });
}

}  // namespace velmora::host::gtk
