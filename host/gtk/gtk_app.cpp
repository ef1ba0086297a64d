#include "host/gtk/gtk_app.hpp"

#include <nlohmann/json.hpp>

#include "host/page_bridge.hpp"
#include "platform/platform.hpp"

namespace velmora::host::gtk {
namespace {

// Runs `fn` on the UI thread, holding only a weak reference to the app.
template <class Fn>
void on_ui_thread(const std::weak_ptr<GtkApp>& app, Fn fn) {
  struct Job {
    std::weak_ptr<GtkApp> app;
    Fn fn;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        if (auto locked = job->app.lock()) job->fn(*locked);
        return G_SOURCE_REMOVE;
      },
      new Job{app, std::move(fn)}, [](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace

GtkApp::GtkApp(const AppConfig& config, GMainLoop* loop) : config_(config), loop_(loop) {}

GtkApp::~GtkApp() = default;

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  const auto it = windows_.find(label);
  if (it == windows_.end() || !it->second->alive()) return nullptr;
  return it->second;
}

void GtkApp::add_window(std::shared_ptr<GtkHostWindow> window) {
  windows_[window->label()] = std::move(window);
}

void GtkApp::window_destroyed(const std::string& label) {
  if (const auto it = windows_.find(label); it != windows_.end()) {
    it->second->forget();
    windows_.erase(it);
  }
  if (windows_.empty()) g_main_loop_quit(loop_);
}

std::optional<std::filesystem::path> GtkApp::resource_dir() const {
  auto exe = platform::current_exe();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

void GtkApp::emit(std::string_view event, std::string payload_json) {
  std::string script = "window.__VELMORA__&&window.__VELMORA__.emit(" +
                       nlohmann::json(std::string(event)).dump() + "," + payload_json + ")";
  std::lock_guard lock(events_mutex_);
  scripts_.push_back(std::move(script));
  if (delivery_scheduled_) return;
  delivery_scheduled_ = true;
  on_ui_thread(weak_from_this(), [](GtkApp& app) { app.deliver_events(); });
}

void GtkApp::deliver_events() {
  std::deque<std::string> batch;
  {
    std::lock_guard lock(events_mutex_);
    batch.swap(scripts_);
    delivery_scheduled_ = false;
  }
  for (const auto& [label, window] : windows_) {
    WebKitWebView* view = window->view();
    if (view == nullptr) continue;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !is_app_origin(uri, config_)) continue;
    for (const auto& script : batch) {
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
  }
}

void GtkApp::run_on_ui_thread(std::function<void(App&)> fn) {
  on_ui_thread(weak_from_this(), [fn = std::move(fn)](GtkApp& app) { fn(app); });
}

void GtkApp::request_exit(int code) {
  on_ui_thread(weak_from_this(), [code](GtkApp& app) {
    app.exit_code_ = code;
    g_main_loop_quit(app.loop_);
  });
}

}  // namespace velmora::host::gtk
