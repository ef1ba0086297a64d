#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/fake_host.hpp"
#include "update/install.hpp"
#include "update/update_state.hpp"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Spawned {
  fs::path program;
  std::vector<std::string> args;
};

// A launcher living in a temporary directory; the installer is recorded instead of started.
struct InstallTest : ::testing::Test {
  fs::path dir;
  fs::path assets;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  UpdateState state;
  std::vector<Spawned> spawned;
  Status spawn_result;
  InstallSettings settings;

  void SetUp() override {
    dir = fs::temp_directory_path() /
          fmt::format("velmora-install-{}-{}", ::getpid(),
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    assets = dir / "resources";
    fs::create_directories(assets);
    state.assets_dir = assets;
    settings.current_exe = [this]() -> Result<fs::path> { return dir / "velmora"; };
    settings.spawn = [this](const fs::path& program, const std::vector<std::string>& args) {
      spawned.push_back({program, args});
      return spawn_result;
    };
  }
  void TearDown() override { fs::remove_all(dir); }

  void pend(const std::string& version) {
    ASSERT_TRUE(state.pending.with([&](auto& slot) {
      slot = UpdateManifest{version, "2026-01-01", {"Neu"}, "https://x/y"};
    }));
  }
  fs::path downloaded_file(const std::string& name) {
    std::ofstream(dir / name) << "new build";
    return dir / name;
  }
  Status apply(bool hide_notes) { return apply_update(app, state, hide_notes, settings); }
  fs::path script() const { return dir / "velmora_apply_update.sh"; }
};

TEST_F(InstallTest, NothingRecordedRefusesAfterTheFlagFile) {
  pend("1.4.0");
  const auto result = apply(true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Keine Update-Datei");
  EXPECT_EQ(slurp(assets / "notes_hidden.txt"), "1.4.0\n");
  EXPECT_FALSE(fs::exists(script()));
  EXPECT_TRUE(spawned.empty());
  EXPECT_TRUE(app->exit_requests.empty());
}

TEST_F(InstallTest, TheLaterRecordedPathIsInstalled) {
  pend("1.4.0");
  const auto first = downloaded_file("first");
  const auto second = downloaded_file("second");
  ASSERT_TRUE(mark_downloaded(state, first.string()));
  ASSERT_TRUE(mark_downloaded(state, second.string()));
  ASSERT_TRUE(apply(false).has_value());

  const std::string text = slurp(script());
  EXPECT_NE(text.find(fmt::format("new='{}'\n", second.string())), std::string::npos) << text;
  EXPECT_EQ(text.find(first.string() + "'"), std::string::npos);
  EXPECT_NE(text.find(fmt::format("exe='{}'\n", (dir / "velmora").string())), std::string::npos);
  EXPECT_NE(text.find(fmt::format("old='{}'\n", (dir / "velmora.old").string())),
            std::string::npos);
  EXPECT_NE(text.find(fmt::format("self='{}'\n", script().string())), std::string::npos);
  EXPECT_NE(text.find("version='1.4.0'\n"), std::string::npos);
  for (const auto& [name, file] :
       std::vector<std::pair<std::string, std::string>>{{"lock", "velmora-instance.lock"},
                                                        {"marker", "velmora-started"},
                                                        {"log", "velmora-update.log"},
                                                        {"skipped", "velmora-skipped-versions.txt"},
                                                        {"installing", "velmora-installing.txt"}}) {
    EXPECT_NE(text.find(fmt::format("{}='{}'\n", name, (dir / file).string())), std::string::npos)
        << name;
  }
  // The record the next start compares its own version with.
  EXPECT_EQ(slurp(dir / "velmora-installing.txt"), "1.4.0\n");

  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].program, fs::path("/bin/sh"));
  EXPECT_EQ(spawned[0].args, std::vector<std::string>{script().string()});
  EXPECT_EQ(app->exit_requests, std::vector<int>{0});
  // Without hideNotes no flag file appears.
  EXPECT_FALSE(fs::exists(assets / "notes_hidden.txt"));
}

TEST_F(InstallTest, HideNotesWritesTheFlagOnlyWithAPendingVersion) {
  ASSERT_TRUE(mark_downloaded(state, downloaded_file("velmora_update").string()));
  ASSERT_TRUE(apply(true).has_value());  // nothing pending: no flag, still installs
  EXPECT_FALSE(fs::exists(assets / "notes_hidden.txt"));
  EXPECT_FALSE(fs::exists(dir / "velmora-installing.txt"));  // no version to record
  EXPECT_EQ(spawned.size(), 1u);

  pend("2.0.1");
  ASSERT_TRUE(apply(true).has_value());
  EXPECT_EQ(slurp(assets / "notes_hidden.txt"), "2.0.1\n");

  pend("3.0.0");  // hideNotes false leaves an existing flag as it is
  ASSERT_TRUE(apply(false).has_value());
  EXPECT_EQ(slurp(assets / "notes_hidden.txt"), "2.0.1\n");
  EXPECT_EQ(app->exit_requests, (std::vector<int>{0, 0, 0}));
}

TEST_F(InstallTest, RefusalsLeaveNoInstallerBehind) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"recorded file missing",
       [&] { ASSERT_TRUE(mark_downloaded(state, (dir / "gone").string())); }, "Keine Update-Datei"},
      {"recorded path is a directory",
       [&] { ASSERT_TRUE(mark_downloaded(state, assets.string())); }, "Keine Update-Datei"},
      {"recorded path with a NUL",
       [&] {
         const auto file = downloaded_file("real");
         ASSERT_TRUE(mark_downloaded(state, file.string() + std::string("\0x", 2)));
       },
       "Keine Update-Datei"},
      {"executable unknown",
       [&] {
         ASSERT_TRUE(mark_downloaded(state, downloaded_file("u").string()));
         settings.current_exe = []() -> Result<fs::path> {
           return fail("No such file or directory (os error 2)");
         };
       },
       "No such file or directory (os error 2)"},
      {"executable without a directory",
       [&] {
         ASSERT_TRUE(mark_downloaded(state, downloaded_file("u").string()));
         settings.current_exe = []() -> Result<fs::path> { return fs::path("velmora"); };
       },
       "exe dir fehlt"},
      {"installer cannot be written",
       [&] {
         ASSERT_TRUE(mark_downloaded(state, downloaded_file("u").string()));
         settings.current_exe = [&]() -> Result<fs::path> { return dir / "missing" / "velmora"; };
       },
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.current_exe = [this]() -> Result<fs::path> { return dir / "velmora"; };
    c.arrange();
    const auto result = apply(false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(script()));
    EXPECT_FALSE(fs::exists(dir / "missing" / "velmora_apply_update.sh"));
    EXPECT_TRUE(spawned.empty());
    EXPECT_TRUE(app->exit_requests.empty());
  }
}

TEST_F(InstallTest, AFailedStartKeepsTheProcessRunning) {
  pend("1.4.0");
  ASSERT_TRUE(mark_downloaded(state, downloaded_file("velmora_update").string()));
  spawn_result = fail("Permission denied (os error 13)");
  const auto result = apply(false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(script()));                         // written before the start was tried
  EXPECT_FALSE(fs::exists(dir / "velmora-installing.txt"));  // nothing is being installed
  EXPECT_TRUE(app->exit_requests.empty());
}

TEST_F(InstallTest, BrokenLocks) {
  EXPECT_THROW((void)state.downloaded.with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(mark_downloaded(state, "/a").error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(apply(false).error(), "poisoned lock: another task failed inside");
  // A broken pending lock only skips the flag file.
  UpdateState other;
  other.assets_dir = assets;
  EXPECT_THROW((void)other.pending.with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  ASSERT_TRUE(mark_downloaded(other, downloaded_file("velmora_update").string()));
  EXPECT_TRUE(apply_update(app, other, true, settings).has_value());
  EXPECT_FALSE(fs::exists(assets / "notes_hidden.txt"));
}

}  // namespace
}  // namespace velmora::update
