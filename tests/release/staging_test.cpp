// A release steered by its publisher: channel, roll-out, expiry and the release before in the
// manifest, and the manifest's own signature.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "release/release_fixture.hpp"
#include "support/files.hpp"
#include "tools/release/manifest_output.hpp"
#include "tools/release/manifest_staging.hpp"
#include "tools/release/release_manifest.hpp"
#include "update/trust/minisign.hpp"

namespace velmora::release {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 2027-01-10T12:00:00Z
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1799582400));

// Each test starts from the fixture's own input and changes only what its case is about. The key,
// the folder and the minisign program come from ReleaseTool.
struct Staged : ReleaseTool {
  // Returned by value, so a case may change its copy freely. The fixed time lets the tests compare
  // published and expires with literal dates.
  ReleaseInput staged_input() const {
    auto in = input();
    in.secret_key = key.secret_key;
    in.now = kNow;
    return in;
  }
  // The name is fixed because the refusal messages are compared from "previous.json:" on. A later
  // call in the same test overwrites the file. The stream is a temporary, closed at the end of its
  // statement, so the content is on disk before the path is returned.
  fs::path previous_file(const json& manifest) const {
    const fs::path file = dir / "previous.json";
    std::ofstream(file) << manifest.dump(2);
    return file;
  }
};

// A manifest that is accepted as the release before: older than the 0.3.0 being made, of the same
// channel, and signed. The refusal cases each spoil one of these members. It carries a roll-out
// and a previous release of its own to show that neither is passed on.
const json kPrevious = {{"version", "0.2.5"},
                        {"date", "2026-11-01"},
                        {"notes", {"Alt"}},
                        {"download_url", "https://example.org/version/0.2.5/velmora"},
                        {"signature", "untrusted comment: x"},
                        {"sha256", std::string(64, 'a')},
                        {"size", 1000},
                        {"channel", "stable"},
                        {"published", "2026-11-01T08:00:00Z"},
                        {"rollout", {{"percent", 100}}},
                        {"previous", {{"version", "0.2.0"}}}};

// Each case changes the input, makes a manifest and compares only the members it lists. A member
// left out of a case, such as published beside the beta channel, is not checked there.
TEST_F(Staged, TheManifestCarriesWhatThePublisherSteersWith) {
  // What is expected under "previous": the older manifest without its steering members. As its own
  // "previous" is dropped too, a manifest holds one earlier release and no growing chain of them.
  const json release_of_previous = [] {
    json release = kPrevious;
    for (const auto member : {"channel", "published", "rollout", "previous"}) release.erase(member);
    return release;
  }();
  const struct {
    std::string name;
    std::function<void(Staged&, ReleaseInput&)> change;
    json members;  // each of these, exactly; null: not in the manifest
  } cases[] = {
      {"nothing asked",
       [](auto&, auto&) {},
       {{"channel", "stable"},
        {"published", "2027-01-10T12:00:00Z"},
        {"critical", false},
        {"rollout", nullptr},
        {"expires", nullptr},
        {"previous", nullptr}}},
      {"a channel, a percent, critical, an expiry",
       [](auto&, auto& in) {
         // The percentage stands alone in the roll-out, without start or hours. The expiry counts
         // from the fixed time: 90 days after 10 January are 21 days to the end of the month, 28
         // in February, 31 in March and 10 in April, at the same hour.
         in.staging.channel = "beta-2";
         in.staging.percent = 10;
         in.staging.critical = true;
         in.staging.expires_days = 90;
       },
       {{"channel", "beta-2"},
        {"rollout", {{"percent", 10}}},
        {"critical", true},
        {"expires", "2027-04-10T12:00:00Z"}}},
      {"a roll-out over two days",
       [](auto&, auto& in) { in.staging.rollout_hours = 48; },
       {{"rollout", {{"start", "2027-01-10T12:00:00Z"}, {"hours", 48}}}}},
      {"the release before, copied whole",
       [](auto& t, auto& in) { in.staging.previous_manifest = t.previous_file(kPrevious); },
       {{"previous", release_of_previous}}},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, so that no setting leaks into the next one.
    auto in = staged_input();
    c.change(*this, in);
    const auto text = make_manifest(in);
    ASSERT_TRUE(text) << c.name << ": " << text.error();
    const auto manifest = json::parse(*text);
    for (const auto& [member, value] : c.members.items()) {
      // Null marks a member that must be absent, so a manifest holding a literal null there fails
      // as well.
      if (value.is_null()) {
        EXPECT_FALSE(manifest.contains(member)) << c.name << ": " << member;
      } else {
        // The null default turns a missing member into a mismatch that names the case, where a
        // plain lookup could not report it so.
        EXPECT_EQ(manifest.value(member, json()), value) << c.name << ": " << member;
      }
    }
  }
}

TEST_F(Staged, WhatNoLauncherCouldUseIsRefused) {
  // Turns a change to the previous manifest into a change to the input. The inner lambda holds the
  // change by value, because it is stored in the table and called only after this call has
  // returned.
  const auto with_previous = [](auto change) {
    return [change](Staged& t, ReleaseInput& in) {
      json previous = kPrevious;
      change(previous);
      in.staging.previous_manifest = t.previous_file(previous);
    };
  };
  // Limits are tried just outside the range: 101 and -1 for the percentage, 0 for hours and days,
  // and 33 letters for a channel, whose pattern allows one letter and up to 31 more characters. An
  // equal version is refused like a newer one.
  const struct {
    std::string name;
    std::function<void(Staged&, ReleaseInput&)> change;
    std::string error;
  } cases[] = {
      {"a channel with a capital", [](auto&, auto& in) { in.staging.channel = "Beta"; },
       "channel \"Beta\" is not [a-z][a-z0-9-]{0,31}"},
      {"a channel starting with a digit", [](auto&, auto& in) { in.staging.channel = "1x"; },
       "channel \"1x\" is not [a-z][a-z0-9-]{0,31}"},
      {"a channel of 33 letters",
       [](auto&, auto& in) { in.staging.channel = std::string(33, 'b'); },
       "channel \"" + std::string(33, 'b') + "\" is not [a-z][a-z0-9-]{0,31}"},
      {"101 percent", [](auto&, auto& in) { in.staging.percent = 101; },
       "--percent must be a whole number from 0 to 100"},
      {"-1 percent", [](auto&, auto& in) { in.staging.percent = -1; },
       "--percent must be a whole number from 0 to 100"},
      {"a percent and a schedule",
       [](auto&, auto& in) {
         // Each value is valid by itself, so only giving both can cause the refusal.
         in.staging.percent = 5;
         in.staging.rollout_hours = 5;
       },
       "give either --percent or --rollout-hours"},
      {"a schedule of no hours", [](auto&, auto& in) { in.staging.rollout_hours = 0; },
       "--rollout-hours must be a whole number of hours, at least 1"},
      {"an expiry of no days", [](auto&, auto& in) { in.staging.expires_days = 0; },
       "--expires must be a whole number of days, at least 1"},
      {"a previous release that is newer", with_previous([](json& m) { m["version"] = "0.4.0"; }),
       "previous.json: version 0.4.0 is not older than 0.3.0"},
      {"a previous release of the same version",
       with_previous([](json& m) { m["version"] = "0.3.0"; }),
       "previous.json: version 0.3.0 is not older than 0.3.0"},
      {"a previous release of another channel",
       with_previous([](json& m) { m["channel"] = "beta"; }),
       "previous.json: a release of channel beta, not stable"},
      {"a previous release without a signature",
       with_previous([](json& m) { m.erase("signature"); }),
       "previous.json: a release without \"signature\" cannot be offered"},
  };
  for (const auto& c : cases) {
    auto in = staged_input();
    c.change(*this, in);
    const auto made = make_manifest(in);
    // An input wrongly accepted has no error to read. This word matches none of the expected
    // endings, so such a case fails and says what happened.
    const std::string error = made ? "accepted" : made.error();
    // Only the ending is compared, since a message about the previous manifest may begin with the
    // path of the temporary folder.
    EXPECT_TRUE(error.ends_with(c.error)) << c.name << ": " << error;
  }
}

// The manifest's signature is minisign's over the file's exact bytes, which the real minisign
// accepts, with a trusted comment no launcher takes for an executable's.
TEST_F(Staged, TheManifestIsSignedOrTheCommandPrinted) {
  const fs::path file = dir / "lastversion";
  const std::string text = "{\"version\": \"0.3.0\"}\n";
  const std::string comment = manifest_comment("stable", "2027-01-10T12:00:00Z");
  // Spelled out in full, so that a change to the format of the trusted comment shows up here.
  EXPECT_EQ(comment, "velmora manifest channel:stable published:2027-01-10T12:00:00Z");
  ASSERT_TRUE(write_manifest(file, text, comment, key.secret_key, stderr));
  const std::string signature = testing::slurp(dir / "lastversion.minisig");
  // The text must reach the disk unchanged, line end included, because the signature covers exact
  // bytes.
  EXPECT_EQ(testing::slurp(file), text);
  EXPECT_TRUE(minisign->verifies(key, file, signature));
  // Read back with the update code's own parser, after the separate minisign program has accepted
  // it.
  const auto parsed = update::minisign::parse_signature(signature);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->trusted_comment.starts_with("velmora manifest"));
  // The comment holds the items channel and published, but neither version nor file, so a lookup
  // of those two must find nothing.
  EXPECT_FALSE(update::minisign::trusted_item(parsed->trusted_comment, "version"));
  EXPECT_FALSE(update::minisign::trusted_item(parsed->trusted_comment, "file"));

  // Without a key: the old signature would not match the new text; the command is printed.
  std::FILE* messages = std::tmpfile();
  // The new text differs from the signed one and goes to the same path, where the signature from
  // the step above still lies.
  ASSERT_TRUE(write_manifest(file, "{\"version\": \"0.3.1\"}\n", comment, std::nullopt, messages));
  EXPECT_FALSE(fs::exists(dir / "lastversion.minisig"));
  // A stream that was written to must be repositioned before it is read.
  std::rewind(messages);
  // Room for 4096 bytes of messages, then cut to the count actually read, so that no zero bytes
  // remain in the text searched.
  std::string printed(4096, '\0');
  printed.resize(std::fread(printed.data(), 1, printed.size(), messages));
  std::fclose(messages);
  // The command must name the real path and carry the same comment, in quotes because it contains
  // spaces.
  EXPECT_NE(
      printed.find("minisign -S -s velmora.key -m " + file.string() + " -t \"" + comment + "\""),
      std::string::npos)
      << printed;
}

}  // namespace
}  // namespace velmora::release
