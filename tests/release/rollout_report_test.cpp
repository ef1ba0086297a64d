// Widening, halting and resuming a release, and the outcome reports read from nginx's access
// log, with the brake that halts a roll-out whose installs are rolled back too often.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"
#include "tools/release/access_report.hpp"
#include "tools/release/halt_rollout.hpp"
#include "tools/release/rollout.hpp"

namespace velmora::release {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// The same moment as kLater below, in seconds since 1970. The two must change together, because
// the tests expect a change made at kNow to be published as kLater.
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1799582400));
constexpr std::string_view kLater = "2027-01-10T12:00:00Z";

// Published 28 hours before kNow, so a change made at kNow moves the time forward. The tests work
// on copies or on files written from it.
const ordered_json kManifest = {{"version", "0.3.0"},
                                {"size", 1000},
                                {"channel", "beta"},
                                {"published", "2027-01-09T08:00:00Z"},
                                {"rollout", {{"percent", 10}}}};

TEST(Rollout, ChangesTheRolloutAndPublishesAnew) {
  using Kind = RolloutChange::Kind;
  const struct {
    std::string name;
    ordered_json manifest;
    // Applied in this order, each to the result of the one before. The cases show that a pause
    // keeps the percentage or schedule beside it, and that setting a percentage also ends a pause.
    std::vector<RolloutChange> changes;
    json rollout;  // null: no "rollout", every install
  } cases[] = {
      {"widened", kManifest, {{Kind::percent, 50}}, {{"percent", 50}}},
      {"halted", kManifest, {{Kind::pause}}, {{"percent", 10}, {"paused", true}}},
      {"halted and resumed where it stood",
       kManifest,
       {{Kind::pause}, {Kind::resume}},
       {{"percent", 10}}},
      {"halted and widened", kManifest, {{Kind::pause}, {Kind::percent, 20}}, {{"percent", 20}}},
      {"a schedule halted",
       {{"version", "0.3.0"}, {"rollout", {{"start", "2027-01-09T08:00:00Z"}, {"hours", 24}}}},
       {{Kind::pause}},
       {{"start", "2027-01-09T08:00:00Z"}, {"hours", 24}, {"paused", true}}},
      {"a whole release halted and resumed",
       {{"version", "0.3.0"}},
       {{Kind::pause}, {Kind::resume}},
       nullptr},
      {"a whole release halted", {{"version", "0.3.0"}}, {{Kind::pause}}, {{"paused", true}}},
  };
  for (const auto& c : cases) {
    ordered_json manifest = c.manifest;
    for (const auto& change : c.changes) {
      const auto changed = change_rollout(manifest, change, kNow);
      ASSERT_TRUE(changed) << c.name << ": " << changed.error();
      EXPECT_EQ(changed->published, kLater);
      // The next change starts from the text that would be published, so whatever the text lost
      // would be missing here too. From the second change on, the manifest was published at kNow
      // itself, which is still accepted: only a later time is refused.
      manifest = ordered_json::parse(changed->text);
    }
    EXPECT_EQ(manifest["published"], kLater) << c.name;
    // A missing "rollout" becomes null, so a whole release that was halted and resumed must have
    // lost the field again and not keep an empty object.
    EXPECT_EQ(manifest.value("rollout", json()), c.rollout) << c.name;
    EXPECT_EQ(manifest["version"], "0.3.0") << c.name;
  }
  // 101 is the first number past the allowed range.
  EXPECT_EQ(change_rollout(kManifest, {Kind::percent, 101}, kNow).error(),
            "--percent must be a whole number from 0 to 100");
  ordered_json ahead = kManifest;
  // A manifest from the future is refused, since publishing it anew would move its time backwards.
  // The message shows both times.
  ahead["published"] = "2027-02-01T00:00:00Z";
  EXPECT_EQ(change_rollout(ahead, {Kind::pause}, kNow).error(),
            "the manifest says it was published at 2027-02-01T00:00:00Z, after now "
            "(2027-01-10T12:00:00Z): is the clock right?");
  // The channel is handed back beside the new text, taken from the manifest.
  EXPECT_EQ(change_rollout(kManifest, {Kind::pause}, kNow)->channel, "beta");
}

// One line as nginx's combined log format has it. Method, path and status vary; 204 is the default
// status for reports.
std::string line(std::string_view method, std::string_view path, int status = 204) {
  return fmt::format(
      "203.0.113.7 - - [10/Jan/2027:12:00:00 +0000] \"{} {} HTTP/1.1\" {} 0 \"-\" "
      "\"curl/7.88.1\"\n",
      method, path, status);
}

// A log with known counts, and lines that are no reports among them.
std::string known_log() {
  // Version 0.3.0 gets 15 outcomes: 7 + 2 + 1 from 0.2.0, and 3 + 1 from 0.2.5 with one more from
  // the cut-off last line. That line is cut after 101 characters, just behind its status, so it
  // still counts and makes 4 installed from 0.2.5.
  std::string log;
  const auto add = [&](int n, std::string_view path) {
    for (int i = 0; i < n; ++i) log += line("GET", path);
  };
  add(7, "/update/report/0.2.0/0.3.0/installed");
  add(2, "/update/report/0.2.0/0.3.0/rolled_back");
  add(1, "/update/report/0.2.0/0.3.0/download_failed");
  add(3, "/update/report/0.2.5/0.3.0/installed");
  add(1, "/update/report/0.2.5/0.3.0/verify_failed");
  // Reports for another target version, which must not enter the share of 0.3.0.
  add(4, "/update/report/0.1.0/0.2.0/rolled_back");
  // From here on nothing may be counted: other methods, an unknown outcome, a query, a longer
  // path, an empty version, ordinary downloads and lines without a readable request. Most of the
  // false reports say rolled_back, so counting one would raise the share that halts a roll-out.
  log += line("POST", "/update/report/0.2.0/0.3.0/rolled_back");
  log += line("HEAD", "/update/report/0.2.0/0.3.0/rolled_back");
  log += line("GET", "/update/report/0.2.0/0.3.0/crashed");
  log += line("GET", "/update/report/0.2.0/0.3.0/rolled_back?x=1");
  log += line("GET", "/update/report/0.2.0/0.3.0/rolled_back/more");
  log += line("GET", "/update/report//0.3.0/rolled_back");
  log += line("GET", "/update/load/lastversion", 200);
  log += line("GET", "/version/0.3.0/velmora", 200);
  log += "a line of something else\n\n";
  log += "203.0.113.7 - - [10/Jan/2027:12:00:00 +0000] \"\\x16\\x03\" 400 0 \"-\" \"-\"\n";
  // The last line without its line end, as a log being written has it.
  return log + line("GET", "/update/report/0.2.5/0.3.0/installed").substr(0, 101);
}

// Gives each test its own folder with a fresh known log. The members are built in this order, and
// dir and log depend on the ones before them.
struct Report : ::testing::Test {
  velmora::testing::TempDir tmp{"release-report"};
  fs::path dir = tmp.path();
  fs::path log = dir / "access.log";
  std::unique_ptr<velmora::testing::Minisign> minisign_key_;
  void SetUp() override { std::ofstream(log, std::ios::binary) << known_log(); }
};

TEST_F(Report, CountsEachOutcomePerUpdate) {
  // The second log is the rotated one: both are counted.
  std::ofstream(dir / "access.log.1") << line("GET", "/update/report/0.2.0/0.3.0/installed");
  // The second log adds one install from 0.2.0, making 8. Of its 8 + 2 + 1 = 11 outcomes 2 are
  // rolled back, which is 18.2 %; failed downloads and verifications count in the total.
  const auto counts = read_access_logs({log, dir / "access.log.1"});
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(format_report(*counts),
            "0.1.0 -> 0.2.0: installed 0 rolled_back 4 download_failed 0 verify_failed 0, "
            "rolled back 100.0 %\n"
            "0.2.0 -> 0.3.0: installed 8 rolled_back 2 download_failed 1 verify_failed 0, "
            "rolled back 18.2 %\n"
            "0.2.5 -> 0.3.0: installed 4 rolled_back 0 download_failed 0 verify_failed 1, "
            "rolled back 0.0 %\n");
  // The share is taken over all old versions that update to 0.3.0: 11 from 0.2.0 and 5 from 0.2.5
  // make 16.
  const Share share = rolled_back_share(*counts, "0.3.0");
  EXPECT_EQ(share.rolled_back, 2u);
  EXPECT_EQ(share.total, 16u);
  EXPECT_EQ(format_report({}), "no outcome reports\n");
  // Position 0 means that the message begins with the path of the log that could not be read.
  EXPECT_EQ(read_access_logs({dir / "missing.log"}).error().find(dir.string()), 0u);
}

// Of the 15 outcomes of 0.3.0 in the log, 2 are rolled back: 13.3 %.
TEST_F(Report, HaltsExactlyWhenTheShareIsAbove) {
  minisign_key_ = std::make_unique<velmora::testing::Minisign>(dir);
  const auto key = minisign_key_->generate("publisher");
  const auto counts = read_access_logs({log});
  ASSERT_TRUE(counts);
  const struct {
    double limit;
    bool halted;
  } cases[] = {{0, true}, {13, true}, {13.33, true}, {13.34, false}, {20, false}, {100, false}};
  for (const auto& c : cases) {
    const fs::path manifest = dir / "lastversion";
    // A halt rewrites the manifest, so every round starts again from an unpaused one.
    std::ofstream(manifest) << kManifest.dump(2);
    const auto decision = halt_if_above(*counts, c.limit, manifest, key.secret_key, kNow, stderr);
    ASSERT_TRUE(decision) << decision.error();
    EXPECT_EQ(decision->halted, c.halted) << c.limit;
    const auto written = ordered_json::parse(velmora::testing::slurp(manifest));
    EXPECT_EQ(is_paused(written), c.halted) << c.limit;
    EXPECT_EQ(written["published"], c.halted ? kLater : "2027-01-09T08:00:00Z") << c.limit;
    // Manifest and signature change together: without a halt, the time stays the same and no
    // signature file appears.
    EXPECT_EQ(fs::exists(dir / "lastversion.minisig"), c.halted) << c.limit;
    if (c.halted) {
      EXPECT_TRUE(minisign_key_->verifies(key, manifest,
                                          velmora::testing::slurp(dir / "lastversion.minisig")));
      EXPECT_EQ(decision->message,
                fmt::format("halted: {} paused: 2 of 15 outcomes of 0.3.0 rolled back (13.3 %, "
                            "limit {} %)",
                            manifest.string(), c.limit));
      // An hour later the roll-out is still paused: left as it is.
      const auto again = halt_if_above(*counts, c.limit, manifest, key.secret_key, kNow, stderr);
      // `halted` tells whether this call paused the roll-out, so it is false for one that was
      // paused already; the message tells the two apart.
      EXPECT_FALSE(again->halted);
      EXPECT_TRUE(again->message.starts_with("already paused: "));
    }
    // Otherwise the next round would find this signature and take it for one of its own. Removing
    // a file that doesn't exist is no error.
    fs::remove(dir / "lastversion.minisig");
  }
  // Exactly at the limit is not above: 1 of 5 at 20 %.
  ReportCounts fifth;
  // In the report's order: installed, rolled back, download failed, verify failed. That makes 5
  // outcomes, 1 of them rolled back.
  fifth[{"0.2.0", "0.3.0"}] = {4, 1, 0, 0};
  const fs::path manifest = dir / "lastversion";
  std::ofstream(manifest) << kManifest.dump(2);
  // No secret key is given here. This call leaves the manifest unpaused, so the next one can use
  // the same file and halt at 19.9.
  EXPECT_FALSE(halt_if_above(fifth, 20, manifest, std::nullopt, kNow, stderr)->halted);
  EXPECT_TRUE(halt_if_above(fifth, 19.9, manifest, std::nullopt, kNow, stderr)->halted);
}

}  // namespace
}  // namespace velmora::release
