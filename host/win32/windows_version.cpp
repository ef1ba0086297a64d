#include "host/win32/windows_version.hpp"

#include <windows.h>

#include <fmt/format.h>

#include "host/win32/library_symbol.hpp"

namespace velmora::host::win32 {

std::string version_text(const WindowsVersion& v) {
  return fmt::format("{}.{}.{}", v.major, v.minor, v.build);
}

std::optional<WindowsVersion> running_windows() {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  // RtlGetVersion's type is documented.
  const auto get = library_symbol<GetVersion>(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
  if (get == nullptr) return std::nullopt;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get(&info) != 0) return std::nullopt;
  return WindowsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

}  // namespace velmora::host::win32
