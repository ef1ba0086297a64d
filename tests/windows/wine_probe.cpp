// A small Win32 program for the Wine suite: finds the launcher's message box (a dialog titled
// "Velmora" of any process in the prefix), prints its text as UTF-8, and dismisses it with its
// OK button, as a user would. Exits 0 when it found and dismissed one, 1 when none came within
// the time-out.
//
// Usage: wine_probe TIMEOUT_MS
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The static control that holds a message box's text.
constexpr int kMessageBoxText = 0xFFFF;

HWND find_box() {
  HWND found = nullptr;
  ::EnumWindows(
      [](HWND hwnd, LPARAM out) -> BOOL {
        wchar_t cls[64] = {};
        wchar_t title[64] = {};
        ::GetClassNameW(hwnd, cls, 64);
        ::GetWindowTextW(hwnd, title, 64);
        if (std::wcscmp(cls, L"#32770") == 0 && std::wcscmp(title, L"Velmora") == 0 &&
            ::IsWindowVisible(hwnd)) {
          *reinterpret_cast<HWND*>(out) = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const DWORD timeout = argc > 1 ? static_cast<DWORD>(_wtoi(argv[1])) : 30000;
  const ULONGLONG deadline = ::GetTickCount64() + timeout;
  HWND box = nullptr;
  // The box belongs to another process, which gives no notice of it: look every 50 ms.
  while ((box = find_box()) == nullptr && ::GetTickCount64() < deadline) ::Sleep(50);
  if (box == nullptr) return 1;
  wchar_t text[4096] = {};
  ::GetDlgItemTextW(box, kMessageBoxText, text, 4096);
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(box, IDOK)));
  return 0;
}
