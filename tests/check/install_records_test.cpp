/*
 * Checks how the records left by an install decide whether a newer version is offered, and how a
 * download is staged on disk. The first test drives the whole check, from files written beside the
 * executable to the log and the files left behind. The next ones call may_offer directly with
 * folders that cannot take the update. The last ones cover the staged file: its creation under a
 * fresh name, its commit by renaming, and the removal of leftovers.
 */
#include <gtest/gtest.h>

#include "check_fixture.hpp"
#include "update/check/offer_policy.hpp"
#include "update/download/staged_file.hpp"
#include "update/install/install_records.hpp"
#include "update/update_urls.hpp"
#include "update/version_info.hpp"

// What the check makes of the install protocol's records beside the executable. The manifest
// comes from a local "latest.json", so no request is made.
namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using testing::LauncherDir;
using testing::slurp;
using Lines = std::vector<std::string>;

// Versions are compared by meaning, not spelling: "v1.4.0+b7" in the skipped list blocks 1.4.0,
// and " 0.2.0 " in the installing record matches the 0.2.0 this build reports. When the record
// names another version, that version goes into the skipped list and is refused in the same run,
// which is why both lines appear together.
TEST(InstallRecords, TheCheckSkipsAndRecordsVersions) {
  struct Case {
    std::string name;
    std::string skipped;     // the skipped list before the start ("" : none)
    std::string installing;  // the installing record ("" : none)
    std::string remote;      // the version "latest.json" offers
    Lines lines;             // the log after "check_now …" ("offer": "UPDATE available …")
    std::string skipped_after;
  };
  const std::string not_reported = "installed build reports 0.2.0, not 1.4.0; not offered again";
  const std::string rolled_back = "version 1.4.0 was rolled back before; not offered again";
  const Case cases[] = {
      {"a skipped version, spelled otherwise",
       "v1.4.0+b7\n",
       "",
       "1.4.0",
       {rolled_back},
       "v1.4.0+b7\n"},
      {"a newer one than the skipped", "1.4.0\n", "", "1.5.0", {"offer"}, "1.4.0\n"},
      {"the installed build reports another version",
       "",
       "1.4.0\n",
       "1.4.0",
       {not_reported, rolled_back},
       "1.4.0\n"},
      {"…and is listed only once",
       "1.4.0\n",
       "1.4.0\n",
       "1.4.0",
       {not_reported, rolled_back},
       "1.4.0\n"},
      {"the installed build reports its version", "", " 0.2.0 \n", "1.4.0", {"offer"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so neither records nor log lines carry over.
    LauncherDir dir;
    // Names no manifest address, so the log shows the one built from UPDATE_BASE_URL.
    dir.write_config("{}");
    dir.write_manifest(nlohmann::json{{"version", c.remote}}.dump());
    // An empty string leaves the file out altogether instead of writing an empty one; the checks
    // on existing files at the end of the loop count on that.
    if (!c.skipped.empty()) dir.tmp.write("bin/velmora-skipped-versions.txt", c.skipped);
    if (!c.installing.empty()) dir.tmp.write("bin/velmora-installing.txt", c.installing);
    const auto outcome = dir.run();

    Lines expected{dir.check_line()};
    // The record is read first of all; the skipped list when a newer version is found.
    if (!c.lines.empty() && c.lines.front() == not_reported) expected.push_back(not_reported);
    expected.push_back("manifest_url=" + std::string(UPDATE_BASE_URL) + "/update/load/lastversion");
    expected.push_back("using local latest.json");
    for (const auto& line : c.lines) {
      if (line == not_reported) continue;
      expected.push_back(line == "offer" ? fmt::format("UPDATE available remote={} download={}",
                                                       c.remote, default_download_url(c.remote))
                                         : line);
    }
    EXPECT_EQ(dir.messages(), expected);
    EXPECT_EQ(outcome.pending.has_value(), c.lines.back() == "offer");
    const fs::path skipped = dir.bin() / "velmora-skipped-versions.txt";
    // A list that does not exist reads as "", so the last case also shows that a matching record
    // creates no entry. In the listed-once case the text stays a single "1.4.0".
    EXPECT_EQ(fs::exists(skipped) ? slurp(skipped) : "", c.skipped_after);
    // The installer, not the check, removes its record.
    EXPECT_EQ(fs::exists(dir.bin() / "velmora-installing.txt"), !c.installing.empty());
  }
}

TEST(InstallRecords, AFolderThatTakesNoNewFilesIsNotOfferedAnUpdate) {
  testing::TempDir tmp;
  const UpdateLog log{tmp.path() / "velmora-update.log"};
  const UpdateManifest manifest{"1.4.0", "", {}, "https://x/y"};

  EXPECT_TRUE(may_offer(manifest, tmp.path(), log));
  // The log file would be in this same folder, so a count of 0 also shows that an allowed offer
  // writes no line.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 0)
      << "the probe left a file";
#ifdef _WIN32
  const fs::path closed = tmp.path() / "missing";
#else
  const fs::path closed = "/proc";  // not even root may create files there
#endif
  EXPECT_FALSE(may_offer(manifest, closed, log));
  // Without a folder the answer is no as well, and the log line ends after the colon with an empty
  // name.
  EXPECT_FALSE(may_offer(manifest, std::nullopt, log));
  const std::string text = slurp(tmp.path() / "velmora-update.log");
  EXPECT_NE(
      text.find(fmt::format("] install folder not writable: {}\n", platform::display(closed))),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("] install folder not writable: \n"), std::string::npos) << text;
}

// POSIX file modes, links, names and error texts (the Windows suite has its own).
#ifndef _WIN32
TEST(InstallRecords, AFolderWhoseNameIsNotTextIsNotOfferedAnUpdate) {
  testing::TempDir tmp;
  const UpdateLog log{tmp.path() / "velmora-update.log"};
  const UpdateManifest manifest{"1.4.0", "", {}, "https://x/y"};
  // Three ways of not being UTF-8: a lead byte at the end without its continuation bytes, bytes
  // that UTF-8 does not use, and a two-byte character cut in half.
  for (const std::string name : {"caf\xE9", "\xFF\xFE", "ok\xC3"}) {
    const fs::path folder = tmp.path() / name;
    // The folder exists and can be written to, so the refusal comes from its name alone.
    fs::create_directory(folder);
    EXPECT_FALSE(may_offer(manifest, folder, log)) << platform::display(folder);
    EXPECT_NE(slurp(log.file).find(fmt::format(
                  "] install folder name is not valid text: {}; the update cannot be downloaded\n",
                  platform::display(folder))),
              std::string::npos);
  }
  fs::create_directory(tmp.path() / "caf\xC3\xA9");  // UTF-8
  EXPECT_TRUE(may_offer(manifest, tmp.path() / "caf\xC3\xA9", log));
}

TEST(StagedFiles, PrivateUntilCommittedAndGoneOtherwise) {
  testing::TempDir tmp;
  const fs::path target = tmp.path() / "velmora_update";
  {
    auto staged = StagedFile::create(tmp.path());
    ASSERT_TRUE(staged.has_value()) << staged.error();
    EXPECT_TRUE(staged->path().filename().string().starts_with("velmora_update.part-"));
    EXPECT_EQ(fs::status(staged->path()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(staged->write_all("new build"));
    ASSERT_TRUE(staged->commit(target));
    // After a commit, path() still gives the temporary name, which the rename has freed.
    EXPECT_FALSE(fs::exists(staged->path()));
  }
  // Read after the block has destroyed the object: the clean-up that removes an abandoned file
  // must leave a committed one in place.
  EXPECT_EQ(slurp(target), "new build");

  const auto abandoned = [&] {
    auto staged = StagedFile::create(tmp.path());
    EXPECT_TRUE(staged && staged->write_all("half"));
    // The path is returned by value, so it outlives `staged`, whose destructor runs as the lambda
    // ends.
    return staged->path();
  }();
  EXPECT_FALSE(fs::exists(abandoned));  // removed with its object

  // A commit that cannot rename removes the file and says why.
  auto staged = StagedFile::create(tmp.path());
  ASSERT_TRUE(staged.has_value());
  const auto committed = staged->commit(tmp.path() / "missing" / "velmora_update");
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error(), "No such file or directory (os error 2)");
  // `staged` is still alive here, so it was the failed commit that removed the file and not the
  // destructor. The one entry counted next is the target committed at the start.
  EXPECT_FALSE(fs::exists(staged->path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(StagedFiles, ANameThatIsTakenIsNeverOpened) {
  testing::TempDir tmp;
  const fs::path elsewhere = tmp.write("elsewhere", "keep");
  const fs::path link = tmp.path() / "velmora_update.part-link";
  fs::create_symlink(elsewhere, link);
  // Both a link and a plain file count as taken. Following the link would open "elsewhere" for
  // writing, so its unchanged content is checked after the loop.
  for (const fs::path& taken : {link, elsewhere}) {
    const auto file = platform::OutputFile::create_new(taken);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), "File exists (os error 17)");
  }
  EXPECT_EQ(slurp(elsewhere), "keep");
}

TEST(StagedFiles, LeftoversOfACrashedRunAreRemoved) {
  testing::TempDir tmp;
  // The prefix includes the final dash: "velmora_update.part-" goes even with nothing after it,
  // while "velmora_update.partial" stays. The finished "velmora_update" stays too, as does a part
  // file of another name.
  for (const char* name : {"velmora_update.part-12-0-ab", "velmora_update.part-", "velmora_update",
                           "velmora", "velmora_update.partial", "other.part-1"}) {
    tmp.write(name, "x");
  }
  remove_stale_staged_files(tmp.path());
  // A set, because a directory is listed in no particular order.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp.path())) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"velmora_update", "velmora", "velmora_update.partial",
                                         "other.part-1"}));
}
#endif

}  // namespace
}  // namespace velmora::update
