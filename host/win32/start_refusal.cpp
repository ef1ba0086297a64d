/*
 * Shows a text in an ownerless message box and returns once the user has dismissed it.
 */
#include <windows.h>

#include "host/runtime.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::host {

void show_start_refusal(std::string_view text) {
  ::MessageBoxW(nullptr, platform::win32::widen(text).c_str(), L"Velmora",
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

}  // namespace velmora::host
