// Plays Microsoft's WebView2 bootstrapper for the setup program's tests: run with "/silent
// /install" it registers a runtime version for the current user where the real one does, so the
// setup finds a runtime when it looks again. Served by a loopback server in place of the real
// download; the setup must run it only when its Authenticode signature holds.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || std::wcscmp(argv[1], L"/silent") != 0 || std::wcscmp(argv[2], L"/install") != 0)
    return 2;
  const wchar_t version[] = L"120.0.2210.91";
  const LSTATUS status = ::RegSetKeyValueW(
      HKEY_CURRENT_USER,
      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"pv",
      REG_SZ, version, sizeof version);
  return status == ERROR_SUCCESS ? 0 : 1;
}
