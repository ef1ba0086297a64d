/*
 * Sends events to the pages: emit() builds a script on the caller's thread, and deliver() later
 * runs it on the UI thread in each window showing the app's origin.
 */
#include "host/gtk/gtk_app.hpp"

#include <nlohmann/json.hpp>

#include "host/gtk/ui_queue.hpp"
#include "host/page_bridge.hpp"

namespace velmora::host::gtk {

GtkApp::GtkApp(std::shared_ptr<const AppConfig> config, GMainLoop* loop)
    : AppBase(std::move(config), std::make_shared<GtkUiQueue>()), loop_(g_main_loop_ref(loop)) {}

// May run on a worker's thread, the last to let go of the app: touches no GTK object.
GtkApp::~GtkApp() {
  g_main_loop_unref(loop_);
}

void GtkApp::emit(std::string_view event, std::string payload_json) {
  // The name is quoted here but payload_json goes in verbatim, so it must already be valid JSON:
  // "tick" and "1" give emit("tick",1).
  on_ui_thread([script = "window.__VELMORA__&&window.__VELMORA__.emit(" +
                         nlohmann::json(std::string(event)).dump() + "," + payload_json +
                         ")"](GtkApp& app) { app.deliver(script); });
}

void GtkApp::deliver(const std::string& script) {
  for (const auto& [label, window] : windows()) {
    WebKitWebView* view = window->view();
    if (view == nullptr) continue;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !is_app_origin(uri, config())) continue;
    // No callback is passed, so a script that throws goes unnoticed here.
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

}  // namespace velmora::host::gtk
