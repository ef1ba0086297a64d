#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <type_traits>
#include <utility>

#include "host/host.hpp"

namespace velmora::host::gtk {

inline constexpr const char* kWindowClosed = "window closed";

// Window "main" and its web view. All methods run on the UI thread. After the GTK window is
// destroyed every operation fails with "window closed".
class GtkHostWindow final : public Window {
 public:
  GtkHostWindow(std::string label, GtkWindow* window, WebKitWebView* view, double min_width,
                double min_height);

  std::string label() const override { return label_; }
  Status set_title(std::string_view title) override;
  Status set_resizable(bool resizable) override;
  Status set_always_on_top(bool on_top) override;
  Status set_logical_size(double width, double height) override;
  Status set_physical_size(std::int32_t width, std::int32_t height) override;
  Status set_physical_position(std::int32_t x, std::int32_t y) override;
  Status set_focus() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Status start_dragging() override;
  Status toggle_maximize() override;
  Status minimize() override;
  Status close() override;
  Status maximize() override;
  Status unmaximize() override;
  Status hide() override;
  Status show() override;
  Status center() override;

  WebKitWebView* view() const { return view_; }
  bool alive() const { return window_ != nullptr; }
  void forget() { window_ = nullptr, view_ = nullptr; }
  // The last mouse press on the page: a move drag starts from it.
  void remember_press(const GdkEventButton& event);
  void remember_release(const GdkEventButton& event);
  void pointer_moved(const GdkEventMotion& event);

 private:
  int scale() const;
  // Every operation goes through here: runs `fn` on the GTK window, or fails with "window closed"
  // once it is gone. `fn` returns nothing (success) or its own Status or Result.
  template <class Fn>
  auto on_window(Fn&& fn) {
    using Returned = std::invoke_result_t<Fn, GtkWindow*>;
    using Reply = std::conditional_t<std::is_void_v<Returned>, Status, Returned>;
    if (window_ == nullptr) return Reply(fail(kWindowClosed));
    if constexpr (std::is_void_v<Returned>) {
      std::forward<Fn>(fn)(window_);
      return Reply{};
    } else {
      return std::forward<Fn>(fn)(window_);
    }
  }
  void begin_drag_if_moved(guint32 time);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data);

  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  double min_width_;
  double min_height_;
  bool resizable_ = true;
  int width_ = 0;
  int height_ = 0;
  int resize_retries_ = 0;
  struct Press {
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
  } press_;
  std::pair<double, double> pointer_;  // last pointer position over the page (root)
  bool held_ = false;
  bool drag_armed_ = false;
};

}  // namespace velmora::host::gtk
