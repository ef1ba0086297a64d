#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <deque>

#include "host/gtk/gtk_app.hpp"
#include "host/gtk/page_scheme.hpp"
#include "host/page_bridge.hpp"
#include "host/runtime.hpp"

namespace velmora::host::gtk {
namespace {

class GtkRuntime;

// Per-window data handed to the GTK signal handlers.
struct WindowSlot {
  GtkRuntime* runtime;
  std::shared_ptr<GtkHostWindow> window;
};

class GtkRuntime final : public Runtime {
 public:
  GtkRuntime(AppConfig config, CommandHandler on_command, SetupStep setup)
      : config_(std::move(config)),
        on_command_(std::move(on_command)),
        setup_(std::move(setup)),
        loop_(g_main_loop_new(nullptr, FALSE)),
        app_(std::make_shared<GtkApp>(config_, loop_)) {}

  ~GtkRuntime() override { g_main_loop_unref(loop_); }

  int run() override {
    context_ = webkit_web_context_new();
    register_page_scheme(context_, config_.page_files);
    for (const auto& window : config_.windows) create_window(window);
    // The setup step runs once the loop is running; page messages wait until it has returned.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<GtkRuntime*>(self)->run_setup();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_main_loop_run(loop_);
    return app_->exit_code();
  }

 private:
  struct Pending {
    WindowSlot* slot;
    nlohmann::json message;
    WebKitScriptMessageReply* reply;
    JSCContext* js;
  };

  void create_window(const WindowConfig& wc);
  void run_setup();
  void on_message(WindowSlot& slot, JSCValue* value, WebKitScriptMessageReply* reply);
  void serve(WindowSlot& slot, const nlohmann::json& message, WebKitScriptMessageReply* reply,
             JSCContext* js);

  static gboolean message_cb(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* slot = static_cast<WindowSlot*>(data);
    slot->runtime->on_message(*slot, value, reply);
    return TRUE;
  }

  static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);

  AppConfig config_;
  CommandHandler on_command_;
  SetupStep setup_;
  GMainLoop* loop_;
  std::shared_ptr<GtkApp> app_;
  WebKitWebContext* context_ = nullptr;
  std::deque<std::unique_ptr<WindowSlot>> slots_;
  bool serving_ = false;
  std::deque<Pending> waiting_;
};

std::string page_uri(const AppConfig& config, const WindowConfig& wc) {
  if (config.dev_url) return *config.dev_url;
  return std::string(kAppOrigin) + wc.page;
}

void set_icon_from_page(GtkWindow* window, const PageFiles& files) {
  const PageFile* logo = find_page_file(files, "/logo_clear.png");
  if (logo == nullptr) return;
  auto png = decompress(*logo);
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
      gtk_window_set_icon(window, pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

gboolean GtkRuntime::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkRuntime*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // Window "main" stays on the app's own page: navigation elsewhere and new windows are refused.
  auto* action_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(action_decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr ||
      !is_app_origin(uri, self->config_)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void GtkRuntime::create_window(const WindowConfig& wc) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);

  auto host_window =
      std::make_shared<GtkHostWindow>(wc.label, window, view, wc.min_width, wc.min_height);
  app_->add_window(host_window);
  auto& slot = *slots_.emplace_back(std::make_unique<WindowSlot>(WindowSlot{this, host_window}));

  gtk_window_set_title(window, wc.title.c_str());
  gtk_window_set_decorated(window, wc.decorations);
  gtk_window_set_skip_taskbar_hint(window, wc.skip_taskbar);
  gtk_window_set_keep_above(window, wc.always_on_top);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, wc.focused);
  if (wc.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_icon_from_page(window, config_.page_files);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  (void)host_window->set_resizable(wc.resizable);
  (void)host_window->set_logical_size(wc.width, wc.height);

  g_signal_connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(message_cb),
                   &slot);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora",
                                                                         nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     static_cast<WindowSlot*>(data)->window->remember_press(*event);
                     return FALSE;
                   }),
                   &slot);
  g_signal_connect(view, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     static_cast<WindowSlot*>(data)->window->remember_release(*event);
                     return FALSE;
                   }),
                   &slot);
  g_signal_connect(view, "motion-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventMotion* event, gpointer data) -> gboolean {
                     static_cast<WindowSlot*>(data)->window->pointer_moved(*event);
                     return FALSE;
                   }),
                   &slot);
  // No browser menu (reload, back, inspect) over the app's own page.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<WindowSlot*>(data);
                     s->runtime->app_->window_destroyed(s->window->label());
                   }),
                   &slot);

  webkit_web_view_load_uri(view, page_uri(config_, wc).c_str());
  if (wc.visible) gtk_widget_show_all(widget);
  if (wc.maximized) gtk_window_maximize(window);
  if (wc.focused) (void)host_window->set_focus();
}

void GtkRuntime::run_setup() {
  // The setup step always reports success; a failure it might report is not fatal to the page.
  (void)setup_(app_);
  serving_ = true;
  while (!waiting_.empty()) {
    Pending p = std::move(waiting_.front());
    waiting_.pop_front();
    serve(*p.slot, p.message, p.reply, p.js);
  }
}

void GtkRuntime::on_message(WindowSlot& slot, JSCValue* value, WebKitScriptMessageReply* reply) {
  WebKitWebView* view = slot.window->view();
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (uri == nullptr || !is_app_origin(uri, config_)) {
    webkit_script_message_reply_return_error_message(reply, "origin not allowed");
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  nlohmann::json message = text ? nlohmann::json::parse(text, nullptr, false)
                                : nlohmann::json(nlohmann::json::value_t::discarded);
  g_free(text);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  if (!serving_) {
    waiting_.push_back({&slot, std::move(message), reply, js});
    return;
  }
  serve(slot, message, reply, js);
}

void GtkRuntime::serve(WindowSlot& slot, const nlohmann::json& message,
                       WebKitScriptMessageReply* reply, JSCContext* js) {
  // Exactly one answer per call; the reply and context references end with it.
  auto answer = [reply, js, answered = false](CommandReply result) mutable {
    if (answered) return;
    answered = true;
    if (result) {
      JSCValue* value = jsc_value_new_string(js, result->c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  handle_page_message(message, config_, app_, *slot.window, on_command_, std::move(answer));
}

}  // namespace
}  // namespace velmora::host::gtk

namespace velmora::host {

Result<std::unique_ptr<Runtime>> build_runtime(AppConfig config, CommandHandler on_command,
                                               SetupStep setup) {
  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::string text = error ? error->message : "cannot open display";
    if (error) g_error_free(error);
    return fail(fmt::format("failed to initialise GTK: {}", text));
  }
  if (config.windows.empty()) return fail("no window configured");
  return std::make_unique<gtk::GtkRuntime>(std::move(config), std::move(on_command),
                                           std::move(setup));
}

}  // namespace velmora::host
