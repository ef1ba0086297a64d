// The oldest Windows the launcher accepts: Windows 10 version 1607 (build 14393) and anything
// after it, nothing before, whatever the parts of the version that follow the first difference.
#include <gtest/gtest.h>

#include "host/win32/windows_version.hpp"

namespace velmora::host::win32 {
namespace {

TEST(WindowsVersion, OnlyWindows10Version1607AndLaterAreSupported) {
  struct Case {
    const char* name;
    WindowsVersion version;
    bool supported;
  };
  const Case cases[] = {
      {"Windows 7 SP1", {6, 1, 7601}, false},
      {"Windows 8", {6, 2, 9200}, false},
      {"Windows 8.1", {6, 3, 9600}, false},
      {"Windows 8.1 with a large build number", {6, 3, 99999}, false},
      {"Windows 10 1507", {10, 0, 10240}, false},
      {"Windows 10 1511", {10, 0, 10586}, false},
      {"the build before 1607", {10, 0, 14392}, false},
      {"Windows 10 1607", {10, 0, 14393}, true},
      {"Windows 10 22H2", {10, 0, 19045}, true},
      {"Windows 11 24H2", {10, 0, 26100}, true},
      {"a minor version after 10.0", {10, 1, 0}, true},
      {"a major version after 10", {11, 0, 0}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_supported(c.version), c.supported) << c.name;
}

}  // namespace
}  // namespace velmora::host::win32
