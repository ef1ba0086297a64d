#include "host/win32/dpi.hpp"

#include <shellscalingapi.h>

#include "host/win32/library_symbol.hpp"

namespace velmora::host::win32 {
namespace {

// Each call's type is documented.
template <typename Function>
Function find(const wchar_t* dll, const char* name) {
  HMODULE module = ::GetModuleHandleW(dll);
  // Kept loaded for the rest of the process: the address is used until it ends.
  if (module == nullptr) module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return library_symbol<Function>(module, name);
}

}  // namespace

UINT dpi_for_window(HWND hwnd) {
  using Call = UINT(WINAPI*)(HWND);
  static const Call call = find<Call>(L"user32.dll", "GetDpiForWindow");
  return call != nullptr && hwnd != nullptr ? call(hwnd) : 0;
}

UINT dpi_for_monitor(HMONITOR monitor) {
  using Call = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
  static const Call call = find<Call>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 96;
  UINT y = 96;
  if (call == nullptr || FAILED(call(monitor, MDT_EFFECTIVE_DPI, &x, &y))) return 96;
  return x;
}

}  // namespace velmora::host::win32
