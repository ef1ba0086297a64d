#include "host/win32/text_scale.hpp"

#include <windows.h>

namespace velmora::host::win32 {

double text_scale_factor() {
  // Where Settings keeps it, in percent; absent until the user first changes it.
  DWORD percent = 0;
  DWORD size = sizeof(percent);
  const LSTATUS status =
      ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor",
                     RRF_RT_REG_DWORD, nullptr, &percent, &size);
  if (status != ERROR_SUCCESS || percent < 100 || percent > 225) return 1.0;
  return percent / 100.0;
}

}  // namespace velmora::host::win32
