// apply_update on Windows: what it writes beside the executable and how it starts cmd, with the
// start recorded instead of run.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "platform/platform.hpp"
#include "platform/win32/platform_win32.hpp"
#include "support/running_exe.hpp"
#include "update/check/offer_policy.hpp"
#include "update/install/install.hpp"
#include "update/install/install_records.hpp"
#include "update/install/windows_installer.hpp"
#include "update/update_files.hpp"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;

struct ApplyUpdateWin32 : ::testing::Test {
  fs::path dir;
  UpdateState state;
  InstallSettings settings;
  std::vector<InstallerStart> started;
  Status start_result;

  void SetUp() override {
    std::random_device seed;
    // "Spiele & Tools\Jürgen 100%" in a fresh temporary folder.
    dir = fs::temp_directory_path() /
          platform::path_from_text(
              fmt::format("velmora-apply-{}\\Spiele & Tools\\J\xC3\xBCrgen 100%", seed()));
    fs::create_directories(dir);
    testing::run_from(settings, dir / "velmora.exe");
    settings.clock = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(1797267524));
    };
    settings.start = [this](const InstallerStart& start) {
      started.push_back(start);
      return start_result;
    };
    ASSERT_TRUE(state.pending.with([](auto& slot) {
      slot = UpdateManifest{"1.4.0", "", {}, "https://x/velmora.exe"};
    }));
    settings.public_keys = {};  // an unsigned build
    // As the download worker leaves it: received, checked and recorded.
    const fs::path file = dir / "velmora_update.exe";
    ASSERT_TRUE(platform::write_file(file, "MZ new build"));
    ASSERT_TRUE(state.verified->with([&](auto& slot) {
      slot = VerifiedDownload{file, UpdateManifest{"1.4.0", "", {}, ""}, *digest_file(file, false)};
    }));
    ASSERT_TRUE(mark_downloaded(state, platform::display(file)));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir.parent_path().parent_path(), ec);
  }
};

TEST_F(ApplyUpdateWin32, StartsCmdHiddenInTheFolderWithEveryPathInItsEnvironment) {
  ASSERT_TRUE(apply_update(state, false, settings));
  ASSERT_EQ(started.size(), 1u);
  const auto system = platform::system_directory();
  ASSERT_TRUE(system);
  EXPECT_EQ(started[0].program, *system / "cmd.exe");
  // No path but the interpreter's own goes through cmd's command line: the batch is named
  // relative to its working directory, the install folder.
  EXPECT_EQ(started[0].command_line, fmt::format(R"("{}" /D /C ".\velmora_apply_update.bat")",
                                                 platform::display(*system / "cmd.exe")));
  EXPECT_EQ(started[0].working_dir, dir);
  EXPECT_TRUE(started[0].hidden);
  // A start can tell that the batch is at work only by its process, named before it runs.
  EXPECT_EQ(started[0].process_record, dir / "velmora-installing.pid");

  const std::map<std::string, std::string> env(started[0].environment.begin(),
                                               started[0].environment.end());
  const std::string d = platform::display(dir);
  EXPECT_EQ(env.at("VELMORA_EXE"), d + "\\velmora.exe");
  EXPECT_EQ(env.at("VELMORA_OLD"), d + "\\velmora.exe.old");
  EXPECT_EQ(env.at("VELMORA_NEW"), d + "\\velmora_update.exe");
  EXPECT_EQ(env.at("VELMORA_SELF"), d + "\\velmora_apply_update.bat");
  EXPECT_EQ(env.at("VELMORA_HOLDER"), d + "\\velmora-instance.pid");
  EXPECT_EQ(env.at("VELMORA_RUNNING"), d + "\\velmora-installing.pid");
  EXPECT_EQ(env.at("VELMORA_WATCH"), "");
  EXPECT_EQ(env.at("VELMORA_VERSION"), "1.4.0");
  EXPECT_EQ(env.at("VELMORA_SYSTEM"), platform::display(*system));
  EXPECT_EQ(env.at("VELMORA_STARTED_HIGH"), "179726");
  EXPECT_EQ(env.at("VELMORA_STARTED_LOW"), "7524");

  // cmd reads a batch in the console's code page: the batch is ASCII, its lines end in CR LF, and
  // no path or version is in it (they come from the environment).
  const auto batch = platform::read_file(dir / "velmora_apply_update.bat");
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->starts_with("@echo off\r\n"));
  EXPECT_TRUE(batch->ends_with("\r\n"));
  EXPECT_TRUE(std::ranges::all_of(*batch, [](char c) { return c > 0 && c < 0x7F; }));
  for (std::size_t at = batch->find('\n'); at != std::string::npos; at = batch->find('\n', at + 1))
    EXPECT_EQ((*batch)[at - 1], '\r') << at;
  for (const std::string& value : {std::string("1.4.0"), std::string("Spiele"), d})
    EXPECT_EQ(batch->find(value), std::string::npos) << value;
  EXPECT_EQ(platform::read_file(dir / "velmora-installing.txt"), "1.4.0\n");
}

TEST_F(ApplyUpdateWin32, AFailedStartKeepsRunningAndLeavesNoInstallingRecord) {
  // The error of the start must come back from apply_update unchanged.
  start_result = fail("Zugriff verweigert (os error 5)");
  const auto result = apply_update(state, false, settings);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Zugriff verweigert (os error 5)");
  // Nothing is being installed, so no record may say so; the batch file itself stays behind.
  EXPECT_FALSE(platform::metadata_exists(dir / "velmora-installing.txt"));
  EXPECT_TRUE(platform::metadata_exists(dir / "velmora_apply_update.bat"));
}

// What happened to the download after it was checked, and what apply_update answers.
TEST_F(ApplyUpdateWin32, ADownloadChangedSinceItsCheckIsRefusedBeforeAnythingIsWritten) {
  const fs::path file = dir / "velmora_update.exe";
  // The checked file has 12 bytes. "MZ other build" has 14 and fails on size; "MZ old build" has
  // 12 again, so only the checksum can tell it apart.
  const std::vector<std::pair<std::function<void()>, std::string>> cases{
      {[&] { ASSERT_TRUE(platform::remove_file(file)); }, "Keine Update-Datei"},
      {[&] { ASSERT_TRUE(platform::write_file(file, "MZ other build")); }, "Größe stimmt nicht"},
      {[&] { ASSERT_TRUE(platform::write_file(file, "MZ old build")); }, "Prüfsumme stimmt nicht"},
  };
  for (const auto& [change, message] : cases) {
    // Puts the good file back, so that each case differs from it by its own change only.
    ASSERT_TRUE(platform::write_file(file, "MZ new build"));
    change();
    const auto result = apply_update(state, false, settings);
    ASSERT_FALSE(result) << message;
    EXPECT_EQ(result.error(), message);
    // `started` is never cleared between cases, so a start in an earlier one would show here too.
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(platform::metadata_exists(dir / "velmora_apply_update.bat"));
    EXPECT_FALSE(platform::metadata_exists(dir / "velmora-installing.txt"));
  }
}

// cmd cannot work in a network folder: no update is offered there, and the log says why.
TEST_F(ApplyUpdateWin32, ANetworkInstallFolderIsNotOffered) {
  // The log lies in the local folder, apart from the network path being judged.
  const UpdateLog log{dir / "velmora-update.log"};
  const UpdateManifest manifest{"1.4.0", "", {}, "https://x/velmora.exe"};
  EXPECT_FALSE(may_offer(manifest, fs::path(L"\\\\server\\share\\Velmora"), log));
  const auto text = platform::read_file(dir / "velmora-update.log");
  ASSERT_TRUE(text);
  // Searches for the end of the line from the bracket on, leaving open what the log writes before
  // it.
  EXPECT_NE(text->find("] install folder is on the network: \\\\server\\share\\Velmora\n"),
            std::string::npos)
      << *text;
  // The same manifest passes with the local folder, so the refusal above came from the folder
  // alone.
  EXPECT_TRUE(may_offer(manifest, dir, log));
}

}  // namespace
}  // namespace velmora::update
