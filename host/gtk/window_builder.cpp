#include "host/gtk/window_builder.hpp"

#include "host/page_bridge.hpp"

namespace velmora::host::gtk {
namespace {

// What the signal handlers of one window reach; each connection holds a share of it.
struct WindowSlot {
  std::shared_ptr<GtkHostWindow> window;
  std::shared_ptr<const AppConfig> config;
  WindowHooks hooks;
};

using SlotRef = std::shared_ptr<WindowSlot>;

WindowSlot& slot_of(gpointer data) {
  return **static_cast<SlotRef*>(data);
}

void connect(gpointer instance, const char* signal, GCallback handler, const SlotRef& slot) {
  g_signal_connect_data(
      instance, signal, handler, new SlotRef(slot),
      [](gpointer data, GClosure*) { delete static_cast<SlotRef*>(data); }, GConnectFlags{});
}

std::string page_uri(const AppConfig& config, const WindowConfig& wc) {
  if (config.dev_url) return *config.dev_url;
  return std::string(kAppOrigin) + wc.page;
}

// The window's icon: the page's logo at 128 px, the largest size window managers and task bars
// draw (at 512 px GTK writes a window property of 2 MB, which the window manager then reads and
// scales). It is decoded in GLib's worker threads once the window is on screen, so that neither
// the UI thread nor the window manager's taking of the window waits for it.
void set_icon_from_page(GtkWindow* window, const PageFiles& files) {
  constexpr int kIconSize = 128;
  const PageFile* logo = find_page_file(files, "/logo_clear.png");
  if (logo == nullptr) return;
  auto png = decompress(*logo);
  if (!png) return;
  auto* owned = new std::string(std::move(*png));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  gdk_pixbuf_new_from_stream_at_scale_async(
      stream, kIconSize, kIconSize, TRUE, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* target = static_cast<GtkWindow*>(data);
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream_finish(result, nullptr)) {
          gtk_window_set_icon(target, pixbuf);
          g_object_unref(pixbuf);
        }
        g_object_unref(target);
      },
      g_object_ref(window));
  g_object_unref(stream);
}

gboolean on_first_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  const PageFiles files = *static_cast<const PageFiles*>(data);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&on_first_map), data);
  set_icon_from_page(GTK_WINDOW(widget), files);
  return FALSE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  WindowSlot& slot = slot_of(data);
  slot.hooks.message(slot.window, value, reply);
  return TRUE;
}

// Window "main" stays on the app's own page: navigation elsewhere and new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr ||
      !is_app_origin(uri, *slot_of(data).config)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  slot_of(data).window->remember_press(*event);
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  slot_of(data).window->remember_release(*event);
  return FALSE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  slot_of(data).window->pointer_moved(*event);
  return FALSE;
}

// No browser menu (reload, back, inspect) over the app's own page.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  WindowSlot& slot = slot_of(data);
  slot.hooks.destroyed(slot.window->label());
}

}  // namespace

std::shared_ptr<GtkHostWindow> build_window(const WindowConfig& wc, WebKitWebContext* context,
                                            std::shared_ptr<const AppConfig> config,
                                            WindowHooks hooks) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  // The page is a few flat surfaces and three one-time animations: painting it on the CPU costs
  // less than compositing it, above all where GL itself runs on the CPU (no GPU: Mesa's
  // llvmpipe), where compositing took 2.6 CPU s for the launcher screen's first drawing and
  // 45 MiB more memory (docs/startup-benchmark.md). Without compositing WebKit draws no backdrop
  // blur: the glass shows its fills without it, as the style allows where blur is missing.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  auto host_window =
      std::make_shared<GtkHostWindow>(wc.label, window, view, wc.min_width, wc.min_height);
  const auto slot =
      std::make_shared<WindowSlot>(WindowSlot{host_window, std::move(config), std::move(hooks)});

  // The page starts loading first: the web process it needs takes the longest to come up, and
  // the window is built meanwhile. Its bridge and navigation rules are in place before.
  connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(on_message), slot);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora",
                                                                         nullptr);
  connect(view, "decide-policy", G_CALLBACK(on_decide_policy), slot);
  webkit_web_view_load_uri(view, page_uri(*slot->config, wc).c_str());

  gtk_window_set_title(window, wc.title.c_str());
  gtk_window_set_decorated(window, wc.decorations);
  gtk_window_set_skip_taskbar_hint(window, wc.skip_taskbar);
  gtk_window_set_keep_above(window, wc.always_on_top);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, wc.focused);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  (void)host_window->set_resizable(wc.resizable);
  (void)host_window->set_logical_size(wc.width, wc.height);
  // By the stages' rule (the monitor's whole rectangle, not GTK's work area), so that the first
  // stage does not move the window.
  if (wc.center) (void)host_window->center();
  connect(view, "button-press-event", G_CALLBACK(on_press), slot);
  connect(view, "button-release-event", G_CALLBACK(on_release), slot);
  connect(view, "motion-notify-event", G_CALLBACK(on_motion), slot);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  connect(widget, "destroy", G_CALLBACK(on_destroy), slot);

  if (wc.visible) gtk_widget_show_all(widget);
  if (wc.maximized) gtk_window_maximize(window);
  if (wc.focused) (void)host_window->set_focus();
  g_signal_connect_data(
      widget, "map-event", G_CALLBACK(on_first_map), new PageFiles(slot->config->page_files),
      [](gpointer data, GClosure*) { delete static_cast<PageFiles*>(data); }, GConnectFlags{});
  return host_window;
}

}  // namespace velmora::host::gtk
