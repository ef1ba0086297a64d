/*
 * Runs mark_downloaded and apply_update for a launcher that lives in a temporary directory, and
 * records the installer's start instead of running it. A test fills the slots of an UpdateState,
 * calls apply, and then looks at the error, the script text, the files on disk and the recorded
 * starts. An install needs two records that agree: the file the worker verified and the name the
 * page gave for it. The pending manifest only adds the version for the flag file and the install
 * record. The last test needs no files and checks public_exe on paths alone.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <filesystem>
#include <fstream>

#include "support/files.hpp"
#include "support/running_exe.hpp"
#include "support/temp_dir.hpp"
#include "update/install/install.hpp"
#include "update/launcher_exe.hpp"
#include "update/update_files.hpp"
#include "update/update_state.hpp"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

// What the start callback was given, copied so that a test can look at it after apply has
// returned.
struct Spawned {
  fs::path program;
  std::vector<std::string> args;
};

// A launcher living in a temporary directory; the installer is recorded instead of started.
struct InstallTest : ::testing::Test {
  testing::TempDir tmp{"install"};
  // Taken from tmp, so tmp has to stay declared above it.
  fs::path dir = tmp.path();
  // Kept apart from dir, so a test can tell the notes flag, which goes here, from the files
  // written beside the executable.
  fs::path assets;
  UpdateState state;
  std::vector<Spawned> spawned;
  // The answer of the recorded start: success by default, and a test that wants a failed start
  // sets it before apply.
  Status spawn_result;
  InstallSettings settings;

  void SetUp() override {
    assets = dir / "resources";
    fs::create_directories(assets);
    state.assets_dir = assets;
    // Also leaves a file at that path; the tests that delete or rename the executable rely on it.
    testing::run_from(settings, dir / "velmora");
    settings.public_keys = {};  // an unsigned build unless a test gives keys
    settings.start = [this](const InstallerStart& start) {
      // Recorded before the answer is given, so a start that fails is listed too.
      spawned.push_back({start.program, start.args});
      return spawn_result;
    };
  }

  // Returns void because ASSERT_TRUE needs that; the helpers that return a path use EXPECT_TRUE
  // instead.
  void pend(const std::string& version) {
    ASSERT_TRUE(state.pending.with([&](auto& slot) {
      slot = UpdateManifest{version, "2026-01-01", {"Neu"}, "https://x/y"};
    }));
  }
  // Only puts nine bytes on disk. Without a verified record such a file is refused, even when the
  // page names it.
  fs::path downloaded_file(const std::string& name) {
    std::ofstream(dir / name) << "new build";
    return dir / name;
  }
  // A file as the download worker leaves it: received, checked and recorded.
  fs::path verified_file(const std::string& name, UpdateManifest manifest = {"1.4.0", "", {}, ""}) {
    const fs::path file = downloaded_file(name);
    EXPECT_TRUE(state.verified->with([&](auto& slot) {
      // The digests are taken now and stored with the path, so a later change to the file shows up
      // against them.
      slot = VerifiedDownload{file, manifest, *digest_file(file, wants_sha256(manifest))};
    }));
    return file;
  }
  // Verified, and named by the page.
  fs::path marked_file(const std::string& name) {
    // The version 1.4.0 in this record is not a pending version: without pend no flag file and no
    // install record are written.
    const fs::path file = verified_file(name);
    EXPECT_TRUE(mark_downloaded(state, file.string()));
    return file;
  }
  Status apply(bool hide_notes) { return apply_update(state, hide_notes, settings); }
  fs::path script() const { return dir / "velmora_apply_update.sh"; }
};

TEST_F(InstallTest, NothingRecordedRefusesAfterTheFlagFile) {
  pend("1.4.0");
  const auto result = apply(true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Keine Update-Datei");
  // The flag is written before the download is looked at, so it stays although the install is
  // refused.
  EXPECT_EQ(slurp(assets / "notes_hidden.txt"), "1.4.0\n");
  EXPECT_FALSE(fs::exists(script()));
  EXPECT_TRUE(spawned.empty());
}

TEST_F(InstallTest, TheLaterRecordedPathIsInstalled) {
  pend("1.4.0");
  const auto first = downloaded_file("first");
  // Only the second file is verified. Had the first name been kept, apply would refuse instead of
  // installing.
  const auto second = verified_file("second");
  ASSERT_TRUE(mark_downloaded(state, first.string()));
  ASSERT_TRUE(mark_downloaded(state, second.string()));
  ASSERT_TRUE(apply(false).has_value());

  const std::string text = slurp(script());
  EXPECT_NE(text.find(fmt::format("new='{}'\n", second.string())), std::string::npos) << text;
  // The closing quote is part of the search, so only a complete quoted path ending in this name
  // counts as a match.
  EXPECT_EQ(text.find(first.string() + "'"), std::string::npos);
  EXPECT_NE(text.find(fmt::format("exe='{}'\n", (dir / "velmora").string())), std::string::npos);
  EXPECT_NE(text.find(fmt::format("old='{}'\n", (dir / "velmora.old").string())),
            std::string::npos);
  EXPECT_NE(text.find(fmt::format("self='{}'\n", script().string())), std::string::npos);
  EXPECT_NE(text.find("version='1.4.0'\n"), std::string::npos);
  // Shell variables of the script, each of which must point beside the executable and not into the
  // assets directory.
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
  // The script is an argument to the shell, so it needs no execute permission of its own.
  EXPECT_EQ(spawned[0].args, std::vector<std::string>{script().string()});
  // Without hideNotes no flag file appears.
  EXPECT_FALSE(fs::exists(assets / "notes_hidden.txt"));
}

TEST_F(InstallTest, HideNotesWritesTheFlagOnlyWithAPendingVersion) {
  marked_file("velmora_update");
  ASSERT_TRUE(apply(true).has_value());  // nothing pending: no flag, still installs
  EXPECT_FALSE(fs::exists(assets / "notes_hidden.txt"));
  EXPECT_FALSE(fs::exists(dir / "velmora-installing.txt"));  // no version to record
  EXPECT_EQ(spawned.size(), 1u);

  // The file is not marked again: a successful apply leaves the verified and the named record in
  // place for the next call.
  pend("2.0.1");
  ASSERT_TRUE(apply(true).has_value());
  EXPECT_EQ(slurp(assets / "notes_hidden.txt"), "2.0.1\n");

  pend("3.0.0");  // hideNotes false leaves an existing flag as it is
  ASSERT_TRUE(apply(false).has_value());
  EXPECT_EQ(slurp(assets / "notes_hidden.txt"), "2.0.1\n");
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
         // The length is given because a plain C string would end at the NUL and add nothing. Cut
         // at the NUL, the path would name the existing file "real".
         ASSERT_TRUE(mark_downloaded(state, file.string() + std::string("\0x", 2)));
       },
       "Keine Update-Datei"},
      {"executable unknown",
       [&] {
         // Verified and named first, so that the refusal comes from the executable's path and not
         // from the download.
         marked_file("u");
         settings.current_exe = []() -> Result<fs::path> {
           return fail("No such file or directory (os error 2)");
         };
       },
       "No such file or directory (os error 2)"},
      {"executable without a directory",
       [&] {
         marked_file("u");
         // A bare file name has an empty parent path, which leaves no directory for the installer.
         settings.current_exe = []() -> Result<fs::path> { return fs::path("velmora"); };
       },
       "exe dir fehlt"},
      {"installer cannot be written",
       [&] {
         marked_file("u");
         // The directory "missing" is never created, so no file can be created in it.
         settings.current_exe = [&]() -> Result<fs::path> { return dir / "missing" / "velmora"; };
       },
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back for each case, since some of them replace it.
    settings.current_exe = [this]() -> Result<fs::path> { return dir / "velmora"; };
    c.arrange();
    const auto result = apply(false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(script()));
    EXPECT_FALSE(fs::exists(dir / "missing" / "velmora_apply_update.sh"));
    // The list is not cleared between cases, so it has to stay empty through the whole loop.
    EXPECT_TRUE(spawned.empty());
  }
}

// The page only names the file; what is installed is the file the worker verified.
TEST_F(InstallTest, OnlyTheVerifiedFileIsInstalled) {
  const struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;  // empty: installed
  } cases[] = {
      {"a file of the page's choosing, nothing verified",
       [&] { ASSERT_TRUE(mark_downloaded(state, downloaded_file("chosen").string())); },
       "Keine Update-Datei"},
      {"a file of the page's choosing beside a verified one",
       [&] {
         verified_file("velmora_update");
         ASSERT_TRUE(mark_downloaded(state, downloaded_file("chosen").string()));
       },
       "Keine Update-Datei"},
      {"the verified file, never named by the page", [&] { verified_file("velmora_update"); },
       "Keine Update-Datei"},
      {"the verified file under another spelling",
       [&] {
         verified_file("velmora_update");
         ASSERT_TRUE(mark_downloaded(state, (dir / "." / "velmora_update").string()));
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both records start empty. Otherwise a name left by an earlier case would blur the one in
    // which the page names nothing.
    state.verified = std::make_shared<VerifiedSlot>();
    state.downloaded.with([](auto& slot) { slot.reset(); }).value();
    spawned.clear();
    c.arrange();
    const auto result = apply(false);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      // The script gets the path as the worker recorded it, without the "/./" in the page's
      // spelling.
      EXPECT_NE(slurp(script()).find(fmt::format("new='{}'\n", (dir / "velmora_update").string())),
                std::string::npos);
      // A script left here would fail the check of any refusing case placed after this one.
      fs::remove(script());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
      EXPECT_FALSE(fs::exists(script()));
      EXPECT_TRUE(spawned.empty());
    }
  }
}

// Right before the installer is written the file is checked once more.
TEST_F(InstallTest, AFileChangedAfterVerificationIsRefused) {
  const struct Case {
    std::string name;
    // "new build" and "new bulid" are both nine bytes long, so only the checksum can tell them
    // apart; an added "!" makes ten, and the size already differs.
    std::function<void(const fs::path&)> change;
    std::string error;
  } cases[] = {
      {"same length, other bytes", [](const fs::path& f) { std::ofstream(f) << "new bulid"; },
       "Prüfsumme stimmt nicht"},
      {"grown", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "!"; },
       "Größe stimmt nicht"},
      {"replaced by a directory",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       },
       "Keine Update-Datei"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case leaves a directory under this name, which could not be opened for writing as a
    // file.
    fs::remove_all(dir / "velmora_update");
    const auto file = marked_file("velmora_update");
    c.change(file);
    const auto result = apply(false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(script()));
    EXPECT_TRUE(spawned.empty());
  }

  // A build with keys checks the signature again too: a record without one no longer passes.
  fs::remove_all(dir / "velmora_update");
  marked_file("velmora_update");
  settings.public_keys = {"RWQPnpoOlpn04sr2DCh7DQD3sb6hai+UbVEeVjnRpXY6Dme7gbBSkMQx"};
  EXPECT_EQ(apply(false).error(), "Update nicht signiert");
  EXPECT_FALSE(fs::exists(script()));
}

// The file at the executable's name must still be the one that runs: installing over a newer
// file would go back a version, and over nothing would leave nothing to start.
TEST_F(InstallTest, AnExecutableReplacedSinceTheStartIsRefused) {
  const fs::path exe = dir / "velmora";
  const struct Case {
    std::string name;
    std::function<void()> arrange;
    // Whether anything is left at the executable's name after arrange; false only for the
    // deletion.
    bool exe_stays;
  } cases[] = {
      {"deleted", [&] { fs::remove(exe); }, false},
      {"replaced",
       [&] {
         // Written under another name and renamed into place, so the name leads to a different
         // file. Writing into the old one would keep its inode.
         std::ofstream(dir / "newer") << "newer build";
         fs::rename(dir / "newer", exe);
       },
       true},
      {"a link to the running file in its place",
       [&] {
         // Reading through the link gives the running file's own bytes, so equal content alone
         // must not be enough to pass.
         fs::rename(exe, dir / "moved");
         fs::create_symlink(dir / "moved", exe);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round ends by removing the executable, so a new one is set up here.
    testing::run_from(settings, exe);
    pend("1.4.0");
    marked_file("velmora_update");
    c.arrange();
    // Read after arrange, so the comparison below shows that apply left the replacement untouched.
    const std::string after = c.exe_stays ? slurp(exe) : std::string();
    const auto result = apply(false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kExeReplaced);
    EXPECT_FALSE(fs::exists(script()));
    EXPECT_FALSE(fs::exists(dir / "velmora-installing.txt"));
    EXPECT_TRUE(spawned.empty());
    // symlink_status does not follow a link, so this asks about the name itself and not about a
    // link's target.
    EXPECT_EQ(fs::exists(fs::symlink_status(exe)), c.exe_stays);
    EXPECT_EQ(c.exe_stays ? slurp(exe) : std::string(), after);
    EXPECT_TRUE(fs::exists(dir / "velmora_update"));
    // Removing a name that does not exist is no error, so the same clean-up serves all three
    // cases.
    fs::remove(exe);
    fs::remove(dir / "moved");
  }
}

TEST_F(InstallTest, AFailedStartKeepsTheProcessRunning) {
  // Needed for the last check: with no version pending the install record would be absent anyway.
  pend("1.4.0");
  marked_file("velmora_update");
  spawn_result = fail("Permission denied (os error 13)");
  const auto result = apply(false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(script()));                         // written before the start was tried
  EXPECT_FALSE(fs::exists(dir / "velmora-installing.txt"));  // nothing is being installed
}

TEST_F(InstallTest, BrokenLocks) {
  // The exception passes through to the caller and leaves the slot broken, so later uses get an
  // error instead of its content.
  EXPECT_THROW((void)state.downloaded.with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(mark_downloaded(state, "/a").error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(apply(false).error(), "poisoned lock: another task failed inside");
  // A broken pending lock only skips the flag file.
  UpdateState other;
  // A fresh state, because the downloaded slot of the first one stays broken.
  other.assets_dir = assets;
  EXPECT_THROW((void)other.pending.with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  const auto file = downloaded_file("velmora_update");
  ASSERT_TRUE(other.verified->with([&](auto& slot) {
    slot = VerifiedDownload{file, {"1.4.0", "", {}, ""}, *digest_file(file, false)};
  }));
  ASSERT_TRUE(mark_downloaded(other, file.string()));
  EXPECT_TRUE(apply_update(other, true, settings).has_value());
  EXPECT_FALSE(fs::exists(assets / "notes_hidden.txt"));
}

// The new version an installer starts runs from the verified download's name and acts for the
// executable the installer names; only that name's file part is taken, beside the running file.
TEST(LauncherExe, TheInstallersNameIsTakenOnlyForTheVerifiedDownload) {
  const fs::path dir = fs::path("/opt") / "Spiele";
  const fs::path staged = dir / kFiles.verified_download;
  const fs::path public_name = dir / kFiles.executable;
  // From "/elsewhere/Velmora Launcher" only "Velmora Launcher" is kept and joined to the running
  // file's directory. "/elsewhere/" has no file part and ".." is no usable one, so the running
  // path comes back unchanged.
  const struct {
    fs::path running;
    std::optional<fs::path> named;
    fs::path expected;
  } cases[] = {
      {staged, public_name, public_name},
      {staged, fs::path("/elsewhere") / "Velmora Launcher", dir / "Velmora Launcher"},
      {staged, std::nullopt, staged},
      {staged, fs::path("/elsewhere/"), staged},
      {staged, fs::path(".."), staged},
      {public_name, dir / "other", public_name},  // a start of the user's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.running.string() + " named " + (c.named ? c.named->string() : "nothing"));
    const auto got = public_exe(c.running, c.named);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
  }
  // An unknown running path stays a failure, even when the installer gives a usable name.
  EXPECT_FALSE(public_exe(fail("kein Pfad"), public_name).has_value());
}

}  // namespace
}  // namespace velmora::update
