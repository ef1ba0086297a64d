/*
 * Turns a yes/no system message box into a bool.
 */
#include "host/win32/stalled_page.hpp"

namespace velmora::host::win32 {

bool ask_to_reload_stalled_page(HWND owner) {
  const wchar_t* text =
      L"Velmora reagiert seit einiger Zeit nicht. Der Computer ist vielleicht gerade stark "
      L"ausgelastet.\n\nMöchten Sie die Seite neu laden?\n\nWählen Sie \u201ENein\u201C, um "
      L"weiter zu warten.";
  // Enter alone picks No, the default button; a box that cannot open returns 0, which also gives
  // false.
  return ::MessageBoxW(owner, text, L"Velmora", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

}  // namespace velmora::host::win32
