// Plays Microsoft's WebView2 bootstrapper for the setup program's tests: run with "/silent
// /install" it registers a runtime version for the current user where the real one does, so the
// setup finds a runtime when it looks again. Served by a loopback server in place of the real
// download; the setup must run it only when its Authenticode signature holds and names
// Microsoft, and must keep the very file it checked from being swapped while it runs: this
// program tries to move itself aside, as a swap would, and records under
// HKCU\Software\Velmora Tests whether that worked ("bootstrapper_moved": 1 or 0).
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

bool can_be_moved_aside() {
  wchar_t self[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return false;
  const std::wstring aside = std::wstring(self) + L".aside";
  if (!::MoveFileExW(self, aside.c_str(), 0)) return false;
  ::MoveFileExW(aside.c_str(), self, 0);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || std::wcscmp(argv[1], L"/silent") != 0 || std::wcscmp(argv[2], L"/install") != 0)
    return 2;
  const DWORD moved = can_be_moved_aside() ? 1 : 0;
  ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Velmora Tests", L"bootstrapper_moved", REG_DWORD,
                    &moved, sizeof moved);
  // The WebView2 SDK's target, which setup wants at least.
  const wchar_t version[] = L"131.0.2903.40";
  const LSTATUS status = ::RegSetKeyValueW(
      HKEY_CURRENT_USER,
      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"pv",
      REG_SZ, version, sizeof version);
  return status == ERROR_SUCCESS ? 0 : 1;
}
