#include "host/gtk/gtk_window.hpp"

#include <algorithm>

#include "host/placement.hpp"

namespace velmora::host::gtk {
namespace {

// GTK sizes windows in logical pixels.
int whole(double v) {
  return window_extent(v, 1.0);
}

Monitor to_monitor(GdkMonitor* monitor) {
  GdkRectangle geo{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geo);
  gdk_monitor_get_workarea(monitor, &work);
  const int s = gdk_monitor_get_scale_factor(monitor);
  Monitor m;
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  m.size = {static_cast<std::uint32_t>(geo.width * s), static_cast<std::uint32_t>(geo.height * s)};
  m.position = {geo.x * s, geo.y * s};
  m.work_area_size = {static_cast<std::uint32_t>(work.width * s),
                      static_cast<std::uint32_t>(work.height * s)};
  m.work_area_position = {work.x * s, work.y * s};
  m.scale_factor = s;
  return m;
}

}  // namespace

GtkHostWindow::GtkHostWindow(std::string label, GtkWindow* window, WebKitWebView* view,
                             double min_width, double min_height)
    : label_(std::move(label)),
      window_(window),
      view_(view),
      min_width_(min_width),
      min_height_(min_height) {
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
}

// Workaround: when a window turns resizable, the window manager may still apply the old
// fixed-size hints to the resize asked for right after (openbox 3.6 does); ask again until the
// size sticks (a few times at most). Remove when the window managers we run under apply a resize
// sent right after new size hints: the main stage of tests/e2e/test_window.py then stays
// 1520 × 900 without it.
gboolean GtkHostWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  if (self->window_ == nullptr || self->resize_retries_ == 0) return FALSE;
  if (event->width == self->width_ && event->height == self->height_) {
    self->resize_retries_ = 0;
  } else {
    --self->resize_retries_;
    gtk_window_resize(self->window_, self->width_, self->height_);
  }
  return FALSE;
}

int GtkHostWindow::scale() const {
  return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
}

Status GtkHostWindow::set_title(std::string_view title) {
  return on_window([&](GtkWindow* w) { gtk_window_set_title(w, std::string(title).c_str()); });
}

// A window the user cannot resize keeps exactly the size the program asks for; the minimum
// content size only limits the user's own resizing.
Status GtkHostWindow::set_resizable(bool resizable) {
  return on_window([&](GtkWindow* w) {
    resizable_ = resizable;
    if (resizable) {
      // Never more than the monitor's work area: a stage clamped to a small screen must stay so.
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w));
      GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                               : gdk_display_get_primary_monitor(display);
      if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
      PhysicalSize least{static_cast<std::uint32_t>(whole(min_width_)),
                         static_cast<std::uint32_t>(whole(min_height_))};
      if (monitor != nullptr) {
        Monitor logical = to_monitor(monitor);
        const auto s = static_cast<std::uint32_t>(std::max(logical.scale_factor, 1.0));
        logical.work_area_size = {logical.work_area_size.width / s,
                                  logical.work_area_size.height / s};
        least = minimum_on(logical, whole(min_width_), whole(min_height_));
      }
      gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(least.width),
                                  static_cast<int>(least.height));
    } else if (width_ > 0) {
      gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_);
    }
    gtk_window_set_resizable(w, resizable);
  });
}

Status GtkHostWindow::set_always_on_top(bool on_top) {
  return on_window([&](GtkWindow* w) { gtk_window_set_keep_above(w, on_top); });
}

Status GtkHostWindow::set_logical_size(double width, double height) {
  return on_window([&](GtkWindow* w) {
    width_ = whole(width);
    height_ = whole(height);
    if (!resizable_) gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_);
    gtk_window_resize(w, width_, height_);
    resize_retries_ = 3;
  });
}

Status GtkHostWindow::set_physical_size(std::int32_t width, std::int32_t height) {
  const double s = scale();
  return set_logical_size(width / s, height / s);
}

Status GtkHostWindow::set_physical_position(std::int32_t x, std::int32_t y) {
  return on_window([&](GtkWindow* w) {
    const int s = scale();
    gtk_window_move(w, x / s, y / s);
  });
}

Status GtkHostWindow::set_focus() {
  return on_window([&](GtkWindow* w) {
    gtk_window_present(w);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  });
}

Result<std::optional<Monitor>> GtkHostWindow::current_monitor() {
  return on_window([](GtkWindow* w) -> Result<std::optional<Monitor>> {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w));
    if (gdk_window == nullptr) return fail("window not realized");
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(w)), gdk_window);
    if (monitor == nullptr) return std::optional<Monitor>{};
    return std::optional<Monitor>{to_monitor(monitor)};
  });
}

Result<std::optional<Monitor>> GtkHostWindow::primary_monitor() {
  return on_window([](GtkWindow* w) -> Result<std::optional<Monitor>> {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w)));
    if (monitor == nullptr) return std::optional<Monitor>{};
    return std::optional<Monitor>{to_monitor(monitor)};
  });
}

void GtkHostWindow::remember_press(const GdkEventButton& event) {
  if (event.type != GDK_BUTTON_PRESS) return;
  press_ = {event.button, event.x_root, event.y_root, event.time};
  pointer_ = {event.x_root, event.y_root};
  held_ = true;
  drag_armed_ = false;
}

void GtkHostWindow::remember_release(const GdkEventButton&) {
  held_ = false;
  drag_armed_ = false;
}

// Workaround, the drag threshold: the page asks for the move at the mouse-down, but the move
// starts only once the pointer really moves with the button held, as on a native title bar:
// grabbing at the press itself would hand the second press of a double click to the window
// manager, and the page could never see it. Remove when the page asks for the move only after
// the pointer has moved with the button held (the grab can then start at once), or when the host
// gets a drag region that the window manager handles itself.
void GtkHostWindow::pointer_moved(const GdkEventMotion& event) {
  pointer_ = {event.x_root, event.y_root};
  begin_drag_if_moved(event.time);
}

void GtkHostWindow::begin_drag_if_moved(guint32 time) {
  if (!drag_armed_ || !held_ || window_ == nullptr) return;
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(window_)), "gtk-dnd-drag-threshold", &threshold,
               nullptr);
  const double dx = pointer_.first - press_.x_root;
  const double dy = pointer_.second - press_.y_root;
  if (dx * dx + dy * dy < static_cast<double>(threshold) * threshold) return;
  drag_armed_ = false;
  held_ = false;  // the window manager takes the pointer until the button is released
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_.button),
                             static_cast<gint>(pointer_.first), static_cast<gint>(pointer_.second),
                             time);
}

Status GtkHostWindow::start_dragging() {
  return on_window([&](GtkWindow*) -> Status {
    if (press_.button == 0) return fail("no mouse button pressed");
    // A press that has already been released asks for nothing more; one whose pointer has
    // already moved on starts the move at once.
    drag_armed_ = held_;
    begin_drag_if_moved(GDK_CURRENT_TIME);
    return {};
  });
}

Status GtkHostWindow::toggle_maximize() {
  return on_window([](GtkWindow* w) {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  });
}

Status GtkHostWindow::maximize() {
  return on_window([&](GtkWindow* w) { gtk_window_maximize(w); });
}

Status GtkHostWindow::unmaximize() {
  return on_window([&](GtkWindow* w) { gtk_window_unmaximize(w); });
}

Status GtkHostWindow::hide() {
  return on_window([&](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

Status GtkHostWindow::show() {
  return on_window([&](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

Status GtkHostWindow::center() {
  return on_window([&](GtkWindow* w) -> Status {
    int width = 0;
    int height = 0;
    gtk_window_get_size(w, &width, &height);
    // Before the window is realised it is on no monitor yet: the primary one is where it opens.
    auto monitor = current_monitor();
    if (!monitor) monitor = primary_monitor();
    if (!monitor || !monitor->has_value()) return fail("no monitor");
    const int s = scale();
    const PhysicalPosition at = centred_on(**monitor, width * s, height * s);
    gtk_window_move(w, at.x / s, at.y / s);
    return {};
  });
}

Status GtkHostWindow::minimize() {
  return on_window([&](GtkWindow* w) { gtk_window_iconify(w); });
}

Status GtkHostWindow::close() {
  return on_window([](GtkWindow* w) {
    // Closed from the loop, after the page's call has had its reply.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer window) -> gboolean {
          gtk_window_close(GTK_WINDOW(window));
          g_object_unref(window);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(w), nullptr);
  });
}

}  // namespace velmora::host::gtk
