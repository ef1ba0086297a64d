#include "host/win32/frame_colours.hpp"

#include <dwmapi.h>

#include "host/win32/page_view.hpp"

namespace velmora::host::win32 {
namespace {

// The documented attribute numbers; mingw-w64's dwmapi.h stops before them.
constexpr DWORD kUseImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE, Windows 10 20H1
constexpr DWORD kBorderColour = 34;          // DWMWA_BORDER_COLOR, Windows 11

}  // namespace

void match_frame_to_page(HWND hwnd) {
  const BOOL dark = TRUE;
  ::DwmSetWindowAttribute(hwnd, kUseImmersiveDarkMode, &dark, sizeof(dark));
  const COLORREF border = RGB(kPageBackground.R, kPageBackground.G, kPageBackground.B);
  ::DwmSetWindowAttribute(hwnd, kBorderColour, &border, sizeof(border));
}

}  // namespace velmora::host::win32
