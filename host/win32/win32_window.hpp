#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "host/app_config.hpp"
#include "host/host.hpp"
#include "host/win32/page_view.hpp"

namespace velmora::host::win32 {

// Window "main" on Win32: a frameless top-level window (WS_THICKFRAME kept for the system's
// shadow and snapping, the whole window as client area) whose client area is the page. Sizes
// are logical pixels scaled by the window's DPI (per-monitor v2). UI thread only.
class Win32Window final : public Window, public std::enable_shared_from_this<Win32Window> {
 public:
  static constexpr const wchar_t* kClassName = L"VelmoraWindow";

  // Registers the window class once per process; `icon` may be null.
  static bool register_class(HICON icon);
  // Creates the window (shown if the configuration says so), centred in its monitor's work
  // area. `destroyed` runs once when the window is gone.
  static std::shared_ptr<Win32Window> create(const WindowConfig& config,
                                             std::function<void(const std::string&)> destroyed);
  ~Win32Window() override;

  HWND hwnd() const { return hwnd_; }
  bool alive() const { return hwnd_ != nullptr; }
  // The page inside; set once the window exists.
  void attach_page(std::shared_ptr<PageView> page);
  PageView* page() const { return page_.get(); }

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

 private:
  Win32Window(const WindowConfig& config, std::function<void(const std::string&)> destroyed);
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  double scale() const;
  LRESULT hit_test(LPARAM lp) const;
  void fit_page();
  // The sizing edges over the web view: placed at the client area's borders, on top, shown
  // only while the window is resizable and neither maximised nor minimised.
  void place_edges();
  // ShowWindow with `command` (SW_…), or "window closed".
  Status show_as(int command);

  std::string label_;
  double min_width_;
  double min_height_;
  bool resizable_;
  std::function<void(const std::string&)> destroyed_;
  HWND hwnd_ = nullptr;
  std::array<HWND, 4> edges_{};  // left, right, top, bottom
  std::shared_ptr<PageView> page_;
};

}  // namespace velmora::host::win32
