#include "host/win32/win32_window.hpp"

#include <dwmapi.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "host/placement.hpp"
#include "host/win32/dpi.hpp"
#include "host/win32/frame_colours.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::host::win32 {
namespace {

constexpr const char* kWindowClosed = "window closed";
constexpr UINT kStartDrag = WM_APP + 2;
constexpr const wchar_t* kEdgeClass = L"VelmoraWindowEdge";
constexpr int kBorder = 6;  // logical pixels of each sizing edge

// Frameless, yet a real top-level window: WS_THICKFRAME and WS_CAPTION keep the system's shadow,
// snapping and animations; WM_NCCALCSIZE gives the whole window to the client area.
constexpr DWORD kStyle =
    WS_POPUP | WS_THICKFRAME | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

int physical(double logical, double scale) {
  return window_extent(logical, scale);
}

std::optional<Monitor> describe(HMONITOR handle) {
  if (handle == nullptr) return std::nullopt;
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (!::GetMonitorInfoW(handle, &info)) return std::nullopt;
  const UINT dpi_x = dpi_for_monitor(handle);
  Monitor m;
  m.name = platform::win32::narrow(info.szDevice);
  const RECT& r = info.rcMonitor;
  const RECT& w = info.rcWork;
  m.position = {r.left, r.top};
  m.size = {static_cast<std::uint32_t>(r.right - r.left),
            static_cast<std::uint32_t>(r.bottom - r.top)};
  m.work_area_position = {w.left, w.top};
  m.work_area_size = {static_cast<std::uint32_t>(w.right - w.left),
                      static_cast<std::uint32_t>(w.bottom - w.top)};
  m.scale_factor = dpi_x / 96.0;
  return m;
}

// A maximised window trimmed to the work area of a monitor whose taskbar hides itself would
// cover that taskbar for good: one pixel is left free on each edge where such a bar waits.
void leave_auto_hide_taskbars(HMONITOR monitor, RECT& rect) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!::GetMonitorInfoW(monitor, &info)) return;
  for (const UINT edge : {ABE_LEFT, ABE_TOP, ABE_RIGHT, ABE_BOTTOM}) {
    APPBARDATA bar{};
    bar.cbSize = sizeof(bar);
    bar.uEdge = edge;
    bar.rc = info.rcMonitor;
    if (::SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &bar) == 0) continue;
    const RECT& m = info.rcMonitor;
    if (edge == ABE_LEFT && rect.left == m.left) rect.left += 1;
    if (edge == ABE_TOP && rect.top == m.top) rect.top += 1;
    if (edge == ABE_RIGHT && rect.right == m.right) rect.right -= 1;
    if (edge == ABE_BOTTOM && rect.bottom == m.bottom) rect.bottom -= 1;
  }
}

// The web view's child window covers the whole client area and takes the mouse, so the frameless
// window's own WM_NCHITTEST never sees its edges. Thin children of ours above the web view
// answer the sizing hit test there and hand the press to the top-level window's size loop. They
// paint nothing: what is below them stays visible.
LRESULT CALLBACK edge_procedure(HWND edge, UINT msg, WPARAM wp, LPARAM lp) {
  HWND top = ::GetParent(edge);
  switch (msg) {
    case WM_NCHITTEST: {
      const LRESULT hit = ::SendMessageW(top, WM_NCHITTEST, wp, lp);
      return hit == HTCLIENT ? HTTRANSPARENT : hit;
    }
    case WM_SETCURSOR:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      if (msg != WM_SETCURSOR) ::ReleaseCapture();
      // The top-level window's DefWindowProc sets the sizing cursor and runs the size loop.
      return ::SendMessageW(top, msg, msg == WM_SETCURSOR ? reinterpret_cast<WPARAM>(top) : wp, lp);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      ::ValidateRect(edge, nullptr);
      return 0;
    default:
      return ::DefWindowProcW(edge, msg, wp, lp);
  }
}

}  // namespace

bool Win32Window::register_class(HICON icon) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &Win32Window::procedure;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // The page's boot surface colour (#070709), so that nothing flashes white before it paints.
  wc.hbrBackground = ::CreateSolidBrush(RGB(7, 7, 9));
  wc.lpszClassName = kClassName;
  if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  WNDCLASSEXW edge{};
  edge.cbSize = sizeof(edge);
  edge.lpfnWndProc = edge_procedure;
  edge.hInstance = wc.hInstance;
  edge.lpszClassName = kEdgeClass;
  return ::RegisterClassExW(&edge) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

Win32Window::Win32Window(const WindowConfig& config,
                         std::function<void(const std::string&)> destroyed)
    : label_(config.label),
      min_width_(config.min_width),
      min_height_(config.min_height),
      resizable_(config.resizable),
      destroyed_(std::move(destroyed)) {}

// The user data is cleared before DestroyWindow so that the messages it sends go to DefWindowProcW
// and not into a half-destroyed object; the destroyed hook therefore does not run on this path.
// After WM_NCDESTROY the handle is already null and nothing is left to destroy.
Win32Window::~Win32Window() {
  if (page_) page_->close();
  if (hwnd_ != nullptr) {
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
}

std::shared_ptr<Win32Window> Win32Window::create(
    const WindowConfig& config, std::function<void(const std::string&)> destroyed) {
  std::shared_ptr<Win32Window> window(new Win32Window(config, std::move(destroyed)));
  DWORD style = kStyle | (config.resizable ? WS_MAXIMIZEBOX : 0);
  DWORD ex_style = config.always_on_top ? WS_EX_TOPMOST : 0;
  if (config.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
  const std::wstring title = platform::win32::widen(config.title);
  // Created off screen at a nominal size; sized for its monitor's DPI, centred, then shown.
  HWND hwnd =
      ::CreateWindowExW(ex_style, kClassName, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                        100, 100, nullptr, nullptr, ::GetModuleHandleW(nullptr), window.get());
  if (hwnd == nullptr) return nullptr;
  // The system's drop shadow for a window without a visible frame.
  const MARGINS shadow{0, 0, 1, 0};
  ::DwmExtendFrameIntoClientArea(hwnd, &shadow);
  match_frame_to_page(hwnd);
  for (HWND& edge : window->edges_)
    edge = ::CreateWindowExW(0, kEdgeClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, hwnd,
                             nullptr, ::GetModuleHandleW(nullptr), nullptr);
  const double s = window->scale();
  // Where and how large the stages will make it too, so that the first stage does not move it.
  PhysicalRect place{{}, physical(config.width, s), physical(config.height, s)};
  if (const auto monitor = describe(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY)))
    place = stage_on(*monitor, place.width, place.height);
  ::SetWindowPos(hwnd, nullptr, place.at.x, place.at.y, place.width, place.height,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  if (config.visible) {
    ::ShowWindow(hwnd, config.maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
    if (config.focused) ::SetForegroundWindow(hwnd);
  }
  return window;
}

void Win32Window::attach_page(std::shared_ptr<PageView> page) {
  page_ = std::move(page);
  page_->set_scale(scale());
  // The web view's child window comes later and on top: the edges go above it.
  page_->on_controller_ready([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->place_edges();
  });
  fit_page();
}

void Win32Window::place_edges() {
  if (hwnd_ == nullptr) return;
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  const int b = physical(kBorder, scale());
  const int w = client.right;
  const int h = client.bottom;
  const bool shown = resizable_ && !::IsZoomed(hwnd_) && !::IsIconic(hwnd_);
  const RECT places[] = {{0, 0, b, h}, {w - b, 0, w, h}, {0, 0, w, b}, {0, h - b, w, h}};
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    if (edges_[i] == nullptr) continue;
    const RECT& r = places[i];
    ::SetWindowPos(edges_[i], HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOACTIVATE | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  }
}

double Win32Window::scale() const {
  const UINT dpi = dpi_for_window(hwnd_);
  return dpi == 0 ? 1.0 : dpi / 96.0;
}

void Win32Window::fit_page() {
  place_edges();
  if (!page_ || hwnd_ == nullptr) return;
  // Minimised, the client area is 0 × 0: the web view is hidden and keeps its last size.
  const bool minimised = ::IsIconic(hwnd_) != FALSE;
  page_->set_visible(!minimised);
  if (minimised) return;
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  page_->fit(client);
}

LRESULT CALLBACK Win32Window::procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The object arrives as the last argument of CreateWindowExW. WM_GETMINMAXINFO can come even
  // before this message; with no pointer stored yet, it takes the default path below.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

// Tells the system which part of the window lies under the pointer, so that it does the resizing
// itself. A fixed or maximised window has no border zones.
LRESULT Win32Window::hit_test(LPARAM lp) const {
  if (!resizable_ || ::IsZoomed(hwnd_)) return HTCLIENT;
  // Screen coordinates, like those of GetWindowRect. The macros keep the sign, which matters on a
  // monitor to the left of or above the primary one.
  const POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  RECT r{};
  ::GetWindowRect(hwnd_, &r);
  // Six logical pixels: 9 at scale 1.5. With a right edge of 1000 the right zone is then 991 to
  // 999, as the edge itself lies outside the window.
  const int border = physical(6, scale());
  const bool left = p.x < r.left + border;
  const bool right = p.x >= r.right - border;
  const bool top = p.y < r.top + border;
  const bool bottom = p.y >= r.bottom - border;
  // Corners come before edges, since a point in a corner also lies in two edge zones.
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

LRESULT Win32Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCALCSIZE:
      if (wp == TRUE) {
        // No system frame: the whole window is client area. Maximised, the window would hang
        // over the monitor by the frame's width; it is trimmed to the work area instead.
        if (::IsZoomed(hwnd_)) {
          MONITORINFO info{};
          info.cbSize = sizeof(info);
          HMONITOR monitor = ::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST);
          if (::GetMonitorInfoW(monitor, &info)) {
            RECT& rect = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp)->rgrc[0];
            rect = info.rcWork;
            leave_auto_hide_taskbars(monitor, rect);
          }
        }
        return 0;
      }
      break;
    case WM_NCHITTEST:
      return hit_test(lp);
    case WM_GETMINMAXINFO:
      if (resizable_) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        PhysicalSize least{static_cast<std::uint32_t>(physical(min_width_, scale())),
                           static_cast<std::uint32_t>(physical(min_height_, scale()))};
        // Never more than the monitor's work area: a stage clamped to a small screen must stay so.
        if (const auto monitor = describe(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST)))
          least = minimum_on(*monitor, static_cast<std::int32_t>(least.width),
                             static_cast<std::int32_t>(least.height));
        info->ptMinTrackSize = {static_cast<LONG>(least.width), static_cast<LONG>(least.height)};
      }
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      if (page_) page_->set_scale(HIWORD(wp) / 96.0);
      return 0;
    }
    case WM_SETTINGCHANGE:
      // Perhaps the text size: the page's scale is worked out again.
      if (page_) page_->set_scale(scale());
      return 0;
    case WM_SIZE:
      fit_page();
      return 0;
    case WM_MOVE:
      if (page_) page_->parent_moved();
      return 0;
    case WM_SETFOCUS:
      if (page_) page_->focus();
      return 0;
    case kStartDrag:
      // The system's own move loop, with snapping; it returns when the button is released. Only
      // while the button is still down: a loop started after the release would wait for a
      // release that never comes (Wine's does, and takes the loop's quit message with it).
      // The user's primary button: with swapped buttons it is the physical right one, which
      // is what GetAsyncKeyState reads.
      if ((::GetAsyncKeyState(::GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON) &
           0x8000) != 0) {
        POINT at{};
        ::GetCursorPos(&at);
        ::ReleaseCapture();
        ::SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
      }
      return 0;
    case WM_CLOSE:
      ::DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      if (page_) page_->close();
      return 0;
    case WM_NCDESTROY: {
      ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      // The owner may let go of this window in the hook: nothing of `this` is touched after it.
      auto destroyed = std::move(destroyed_);
      const std::string label = label_;
      if (destroyed) destroyed(label);
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

Status Win32Window::set_title(std::string_view title) {
  if (hwnd_ == nullptr) return fail(kWindowClosed);
  if (!::SetWindowTextW(hwnd_, platform::win32::widen(title).c_str()))
    return platform::win32::last_error();
  return {};
}

// Only the maximise box and the border zones change: WS_THICKFRAME stays for the shadow.
Status Win32Window::set_resizable(bool resizable) {
  if (hwnd_ == nullptr) return fail(kWindowClosed);
  resizable_ = resizable;
  LONG_PTR style = ::GetWindowLongPtrW(hwnd_, GWL_STYLE);
  style = resizable ? (style | WS_MAXIMIZEBOX) : (style & ~static_cast<LONG_PTR>(WS_MAXIMIZEBOX));
  ::SetWindowLongPtrW(hwnd_, GWL_STYLE, style);
  ::SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  place_edges();
  return {};
}

Status Win32Window::set_always_on_top(bool on_top) {
  if (hwnd_ == nullptr) return fail(kWindowClosed);
  // The insert-after handle does the work here, so SWP_NOZORDER must not be among the flags.
  if (!::SetWindowPos(hwnd_, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
    return platform::win32::last_error();
  return {};
}

Status Win32Window::set_logical_size(double width, double height) {
  // On a closed window scale() gives 1.0 and the call below reports the failure.
  const double s = scale();
  return set_physical_size(physical(width, s), physical(height, s));
}

Status Win32Window::set_physical_size(std::int32_t width, std::int32_t height) {
  if (hwnd_ == nullptr) return fail(kWindowClosed);
  if (!::SetWindowPos(hwnd_, nullptr, 0, 0, std::max(width, 1), std::max(height, 1),
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
    return platform::win32::last_error();
  return {};
}

Status Win32Window::set_physical_position(std::int32_t x, std::int32_t y) {
  if (hwnd_ == nullptr) return fail(kWindowClosed);
  if (!::SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
    return platform::win32::last_error();
  return {};
}

Status Win32Window::set_focus() {
  if (hwnd_ == nullptr) return fail(kWindowClosed);
  // A minimised window is restored first, as bringing it to the foreground does not restore it.
  if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
  ::SetForegroundWindow(hwnd_);
  // WM_SETFOCUS comes only when focus changes; this call also covers a window that already had it.
  if (page_) page_->focus();
  return {};
}

Result<std::optional<Monitor>> Win32Window::current_monitor() {
  if (hwnd_ == nullptr) return fail(kWindowClosed);
  // A window that lies on no monitor gives an empty result, not an error.
  return describe(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONULL));
}

Result<std::optional<Monitor>> Win32Window::primary_monitor() {
  if (hwnd_ == nullptr) return fail(kWindowClosed);
  // The primary monitor has its top left corner at the origin of the virtual screen.
  return describe(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

// Posted: the move loop must not run inside the web view's message handler that asked for it.
Status Win32Window::start_dragging() {
  if (hwnd_ == nullptr) return fail(kWindowClosed);
  ::PostMessageW(hwnd_, kStartDrag, 0, 0);
  return {};
}

Status Win32Window::show_as(int command) {
  if (hwnd_ == nullptr) return fail(kWindowClosed);
  ::ShowWindow(hwnd_, command);
  return {};
}

Status Win32Window::toggle_maximize() {
  if (hwnd_ == nullptr) return fail(kWindowClosed);
  return show_as(::IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
}

Status Win32Window::maximize() {
  return show_as(SW_MAXIMIZE);
}

Status Win32Window::unmaximize() {
  if (hwnd_ == nullptr) return fail(kWindowClosed);
  // SW_RESTORE would also bring back a minimised window, so one that is not maximised is left
  // alone and counts as success.
  if (!::IsZoomed(hwnd_)) return {};
  return show_as(SW_RESTORE);
}

Status Win32Window::minimize() {
  return show_as(SW_MINIMIZE);
}

Status Win32Window::hide() {
  return show_as(SW_HIDE);
}

Status Win32Window::show() {
  return show_as(SW_SHOW);
}

Status Win32Window::center() {
  if (hwnd_ == nullptr) return fail(kWindowClosed);
  const auto monitor = describe(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST));
  if (!monitor) return fail("no monitor");
  RECT r{};
  ::GetWindowRect(hwnd_, &r);
  const PhysicalPosition at = centred_on(*monitor, r.right - r.left, r.bottom - r.top);
  return set_physical_position(at.x, at.y);
}

// After the page's call has had its reply: the window goes from the loop.
Status Win32Window::close() {
  // Success means that the window was still open when asked; WM_CLOSE then leads through
  // DestroyWindow to the destroyed hook.
  if (hwnd_ == nullptr) return fail(kWindowClosed);
  ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  return {};
}

}  // namespace velmora::host::win32
