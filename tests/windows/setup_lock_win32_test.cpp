// Setup and uninstall hold the install folder's lock open for writing and share it for reading
// (packaging/windows/setup/instance.nsh); a launcher holds it without sharing. A start tells the
// two apart and does not run beside setup.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/platform.hpp"
#include "shell/instance.hpp"
#include "support/temp_dir.hpp"
#include "update/update_files.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// The lock file opened with the given access and sharing, as another program holds it.
struct Holder {
  HANDLE handle = INVALID_HANDLE_VALUE;
  Holder(const fs::path& path, DWORD access, DWORD share)
      : handle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

TEST(SetupLock, SetupIsToldApartFromALauncherAndFromNobody) {
  const testing::TempDir folder("setup-lock");
  const fs::path lock = folder.path() / std::string(update::kInstanceLockName);
  EXPECT_FALSE(platform::held_by_setup(lock)) << "no lock file";
  std::ofstream(lock).close();
  EXPECT_FALSE(platform::held_by_setup(lock)) << "a lock file nobody holds";

  struct Case {
    const char* holder;
    DWORD access;
    DWORD share;
    bool setup;
  };
  const Case cases[] = {
      {"setup", GENERIC_WRITE, FILE_SHARE_READ, true},
      {"a launcher", GENERIC_READ | GENERIC_WRITE, 0, false},
      {"a reader sharing everything", GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
  };
  for (const auto& c : cases) {
    const Holder holder(lock, c.access, c.share);
    ASSERT_NE(holder.handle, INVALID_HANDLE_VALUE) << c.holder;
    EXPECT_EQ(platform::held_by_setup(lock), c.setup) << c.holder;
  }
  EXPECT_FALSE(platform::held_by_setup(lock)) << "all let go";
}

TEST(SetupLock, AStartWhileSetupHoldsTheLockDoesNotRun) {
  const testing::TempDir folder("setup-lock");
  const fs::path exe = folder.path() / "velmora.exe";
  const fs::path lock = folder.path() / std::string(update::kInstanceLockName);
  std::optional<Holder> setup(std::in_place, lock, GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_NE(setup->handle, INVALID_HANDLE_VALUE);

  const auto claim = claim_install_folder(exe);
  EXPECT_TRUE(claim.setup_at_work);
  EXPECT_FALSE(claim.other_running);
  EXPECT_FALSE(claim.lock.has_value());
  EXPECT_FALSE(claim.updates_off.has_value());

  // Setup done: the next start takes the folder.
  setup.reset();
  const auto after = claim_install_folder(exe);
  EXPECT_FALSE(after.setup_at_work);
  EXPECT_TRUE(after.lock.has_value());
}

}  // namespace
}  // namespace velmora::shell
