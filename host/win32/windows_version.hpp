#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The oldest Windows the launcher runs on, and the running one's version as the kernel reports
// it. The rule itself needs no Windows header, so that it can be tested anywhere.
namespace velmora::host::win32 {

struct WindowsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

// Windows 10 version 1607 (build 14393): the first with GetDpiForWindow and per-monitor DPI
// awareness v2, which the window relies on.
inline constexpr WindowsVersion kOldestWindows{10, 0, 14393};

constexpr bool windows_supported(const WindowsVersion& v) {
  if (v.major != kOldestWindows.major) return v.major > kOldestWindows.major;
  if (v.minor != kOldestWindows.minor) return v.minor > kOldestWindows.minor;
  return v.build >= kOldestWindows.build;
}

// "6.3.9600".
std::string version_text(const WindowsVersion& v);

// The running system's version from the kernel (RtlGetVersion), which, unlike GetVersionEx,
// does not depend on what the application manifest declares; nullopt when it cannot be read.
std::optional<WindowsVersion> running_windows();

}  // namespace velmora::host::win32
