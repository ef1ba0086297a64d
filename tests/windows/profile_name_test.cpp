// One profile per install folder: the same name for the same folder at every start, another
// for another folder, 16 hex digits that any file system takes.
#include <gtest/gtest.h>

#include <set>

#include "host/win32/profile_name.hpp"

namespace velmora::host::win32 {
namespace {

TEST(ProfileName, StableForAFolderAndDifferentBetweenFolders) {
  const std::wstring folders[] = {
      L"C:\\USERS\\ANNA\\APPDATA\\LOCAL\\PROGRAMS\\VELMORA",
      L"C:\\USERS\\ANNA\\APPDATA\\LOCAL\\PROGRAMS\\VELMORA2",
      L"D:\\SPIELE\\VELMORA",
      L"C:\\USERS\\BJÖRN\\APPDATA\\LOCAL\\PROGRAMS\\VELMORA",
      L"C:\\USERS\\BJORN\\APPDATA\\LOCAL\\PROGRAMS\\VELMORA",
  };
  std::set<std::wstring> names;
  for (const auto& folder : folders) {
    const std::wstring name = profile_name(folder);
    EXPECT_EQ(name, profile_name(folder));
    ASSERT_EQ(name.size(), 16u);
    EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), std::size(folders));
  // The known value: the name must not change between versions, or an update loses the profile.
  EXPECT_EQ(profile_name(L""), L"cbf29ce484222325");
}

}  // namespace
}  // namespace velmora::host::win32
