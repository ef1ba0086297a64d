#include "update/check/check.hpp"

#include <gtest/gtest.h>

#include "check_fixture.hpp"
#include "support/loopback_server.hpp"
#include "update/check/boot_state.hpp"
#include "update/version_info.hpp"

// The check where it needs no server: a disabled updater and a local "latest.json". The
// manifest URL points at a closed loopback port, so any request would show up as a "GET" line.
namespace velmora::update {
namespace {

using testing::LauncherDir;
using Lines = std::vector<std::string>;

class CheckNow : public ::testing::Test {
 protected:
  void SetUp() override {
    url = "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/m";
    dir.point_at(url);
  }
  LauncherDir dir;
  std::string url;
};

TEST_F(CheckNow, DisabledWritesTwoLinesAndReadsNothingElse) {
  dir.write_config(R"({"enabled": false, "manifest_url": "http://127.0.0.1:1/m"})");
  dir.write_manifest(R"({"version":"9.0.0"})");
  const auto outcome = dir.run();
  EXPECT_EQ(dir.messages(), (Lines{dir.check_line(), "updater disabled"}));
  EXPECT_EQ(outcome.assets_dir, dir.bin());
  EXPECT_EQ(outcome.pending, std::nullopt);
}

TEST_F(CheckNow, NewerLocalManifestIsOfferedWithoutNetwork) {
  dir.write_manifest(R"({"version":" v1.4.0","date":"2026-03-01","notes":["Neu","Besser"]})");
  const auto outcome = dir.run();
  const std::string download = std::string(UPDATE_BASE_URL) + "/version/1.4.0/velmora";
  EXPECT_EQ(dir.messages(),
            (Lines{dir.check_line(), "manifest_url=" + url, "using local latest.json",
                   "UPDATE available remote=1.4.0 download=" + download}));
  EXPECT_EQ(outcome.pending, (UpdateManifest{"1.4.0", "2026-03-01", {"Neu", "Besser"}, download}));
}

TEST_F(CheckNow, LocalManifestOfTheSameVersionIsUpToDate) {
  const struct {
    const char* version;
    const char* shown;
  } cases[] = {{"0.2.0", "0.2.0"}, {" v0.2.0 ", "0.2.0"}, {"0.1.99", "0.1.99"}};
  for (const auto& [version, shown] : cases) {
    std::filesystem::remove(dir.log_file());
    dir.write_manifest(nlohmann::json{{"version", version}}.dump());
    const auto outcome = dir.run();
    EXPECT_EQ(dir.messages(),
              (Lines{dir.check_line(), "manifest_url=" + url, "using local latest.json",
                     "up to date remote=" + std::string(shown)}));
    EXPECT_EQ(outcome.pending, std::nullopt);
  }
}

// A version with a tail semantic versioning does not know is logged and never offered; a build
// whose own version has one is offered the plain release.
TEST_F(CheckNow, VersionsThatAreNotUnderstood) {
  const struct {
    std::string local, remote;
    Lines tail;  // the log after "using local latest.json"
  } cases[] = {
      {"0.2.0", "0.3.0rc1", {"version 0.3.0rc1 not understood; not offered"}},
      {"0.2.0", "0.3.0.rc1", {"version 0.3.0.rc1 not understood; not offered"}},
      {"0.2.0", "0.2", {"version 0.2 not understood; not offered"}},
      {"0.2.0", "v9.0.0.1", {"version 9.0.0.1 not understood; not offered"}},
      {"0.3.0rc1",
       "0.3.0",
       {"local version 0.3.0rc1 not understood; ranked below 0.3.0",
        "UPDATE available remote=0.3.0 download=" + std::string(UPDATE_BASE_URL) +
            "/version/0.3.0/velmora"}},
      {"0.3.0_rc1",
       "0.3.0-rc.2",
       {"local version 0.3.0_rc1 not understood; ranked below 0.3.0",
        "up to date remote=0.3.0-rc.2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local + " / " + c.remote);
    std::filesystem::remove(dir.log_file());
    dir.options.local_version = c.local;
    dir.write_manifest(nlohmann::json{{"version", c.remote}}.dump());
    const auto outcome = dir.run();
    Lines expected{"check_now local=" + c.local + " assets=" + dir.bin().string(),
                   "manifest_url=" + url, "using local latest.json"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(dir.messages(), expected);
    EXPECT_EQ(outcome.pending.has_value(), c.tail.back().starts_with("UPDATE available"));
  }
}

// "latest.json" is taken only with its signature beside it, and never sends the check to the
// server instead.
TEST_F(CheckNow, ALocalManifestNeedsItsSignature) {
  const std::string json = R"({"version":"1.4.0"})";
  const struct {
    std::optional<std::string> signature;
    std::string line;
  } cases[] = {
      {std::nullopt, "manifest signature missing"},
      {testing::ManifestSigner::instance().sign(R"({"version":"1.5.0"})"),
       "manifest signature invalid"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir.log_file());
    std::filesystem::remove(dir.bin() / "latest.json.minisig");
    dir.tmp.write("bin/latest.json", json);
    if (c.signature) dir.tmp.write("bin/latest.json.minisig", *c.signature);
    const auto outcome = dir.run();
    EXPECT_EQ(dir.messages(),
              (Lines{dir.check_line(), "manifest_url=" + url, "using local latest.json", c.line}));
    EXPECT_EQ(outcome.pending, std::nullopt);
  }
}

TEST_F(CheckNow, AnUnsignedBuildSaysSo) {
  dir.options.public_keys.clear();
  dir.write_manifest(R"({"version":"0.2.0"})");
  dir.run();
  EXPECT_EQ(dir.messages(), (Lines{dir.check_line(), "manifest_url=" + url, "unsigned build",
                                   "using local latest.json", "manifest unchecked: unsigned build",
                                   "up to date remote=0.2.0"}));
}

// A "latest.json" planted under the folder the launcher was started from is never read: without
// an "updater.json" the assets are the "resources" folder beside the executable.
TEST_F(CheckNow, TheWorkingDirectoryIsNeverTheAssetsDirectory) {
  std::filesystem::remove(dir.bin() / "updater.json");
  dir.resources.reset();
  // (The one beside the executable keeps the check off the network.)
  dir.tmp.write("bin/resources/latest.json", R"({"version":"0.2.0"})");
  dir.tmp.write("bin/resources/latest.json.minisig",
                testing::ManifestSigner::instance().sign(R"({"version":"0.2.0"})"));
  testing::TempDir elsewhere;
  elsewhere.write("resources/latest.json", R"({"version":"9.9.9"})");
  elsewhere.write("latest.json", R"({"version":"9.9.9"})");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  const auto outcome = dir.run();
  std::filesystem::current_path(before);

  EXPECT_EQ(outcome.assets_dir, dir.bin() / "resources");
  EXPECT_EQ(outcome.pending, std::nullopt);
  const auto log = dir.messages();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "check_now local=0.2.0 assets=" + (dir.bin() / "resources").string());
  EXPECT_EQ(log.back(), "up to date remote=0.2.0");
}

TEST_F(CheckNow, AppendsBelowEarlierStarts) {
  dir.write_config(R"({"enabled": false})");
  dir.run();
  dir.run();
  EXPECT_EQ(dir.messages(),
            (Lines{dir.check_line(), "updater disabled", dir.check_line(), "updater disabled"}));
}

TEST_F(CheckNow, RejectedConfigurationNeverSwitchesTheUpdaterOff) {
  // Rejected (null URL), so the defaults apply: on, with the default manifest URL.
  dir.write_config(R"({"enabled": false, "manifest_url": null})");
  dir.write_manifest(R"({"version":"0.2.0"})");
  dir.run();
  EXPECT_EQ(dir.messages(),
            (Lines{dir.check_line(),
                   "manifest_url=" + std::string(UPDATE_BASE_URL) + "/update/load/lastversion",
                   "using local latest.json", "up to date remote=0.2.0"}));
}

TEST_F(CheckNow, NoWritableExecutableDirectoryStillChecks) {
  dir.options.current_exe = [this]() -> Result<std::filesystem::path> {
    return dir.tmp.path() / "gone" / "velmora";
  };
  dir.write_config(R"({"enabled": false})");
  const auto outcome = dir.run();
  EXPECT_EQ(outcome.assets_dir, dir.bin());  // found through the resource directory
  EXPECT_FALSE(std::filesystem::exists(dir.tmp.path() / "gone"));
  EXPECT_FALSE(std::filesystem::exists(dir.log_file()));
}

// A version of a million valid characters is offered as it is, yet its log lines stay short.
TEST_F(CheckNow, LongVersionIsCutInTheLog) {
  const std::string version = "1.0.0-" + std::string(1'000'000, 'a');
  dir.write_manifest(nlohmann::json{{"version", version}}.dump());
  const auto outcome = dir.run();
  ASSERT_TRUE(outcome.pending.has_value());
  EXPECT_EQ(outcome.pending->version, version);
  const std::string shown = version.substr(0, kLoggedValueChars) + std::string(kCutMark);
  const auto messages = dir.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(messages[3].starts_with("UPDATE available remote=" + shown + " download="));
  EXPECT_TRUE(messages[3].ends_with(std::string(kCutMark)));
  EXPECT_LT(std::filesystem::file_size(dir.log_file()), 2048u);
}

}  // namespace
}  // namespace velmora::update
