/*
 * Puts signed and unsigned manifests through admit_manifest and checks two things: whether
 * steering comes back, and which exact lines were logged. The fixture owns one temporary folder
 * that holds both the log and the record of the newest manifest time seen, so what one call keeps
 * decides what a later call in the same test accepts. The current time is fixed and the publisher
 * key is the tests' own, so expiry results do not depend on the machine's clock.
 */
#include "update/check/manifest_gate.hpp"

#include <gtest/gtest.h>

#include "check_fixture.hpp"
#include "update/check/manifest_seen.hpp"
#include "update/utc_time.hpp"

// Whether a manifest as received may be used: its signature, channel, expiry and freshness.
namespace velmora::update {
namespace {

using testing::ManifestSigner;
using Lines = std::vector<std::string>;

class ManifestGateTest : public ::testing::Test {
 protected:
  // Reads keys, now and the folder at the moment of the call, so a test can change the keys
  // between two calls and leave everything else equal.
  std::optional<ManifestSteering> admit(const ReceivedManifest& received,
                                        std::string_view channel = "stable") const {
    return admit_manifest(received, {keys, channel, now, dir.path()}, log);
  }
  // `json` with a signature by the tests' publisher key over exactly its bytes.
  static ReceivedManifest signed_manifest(const std::string& json) {
    return {json, ManifestSigner::instance().sign(json)};
  }
  // Empties the log as it reads it: a second call returns only what was written since the first,
  // which lets a table row compare its own lines alone.
  Lines messages() const {
    Lines out;
    std::istringstream lines(testing::slurp(dir.path() / "log"));
    // Cuts each line after its first space, so expectations can ignore the leading field. A line
    // with no space stays whole, because npos + 1 wraps to 0.
    for (std::string line; std::getline(lines, line);)
      out.push_back(line.substr(line.find(' ') + 1));
    std::filesystem::remove(dir.path() / "log");
    return out;
  }

  // Must stay declared before log, whose path is built from it.
  testing::TempDir dir{"gate"};
  UpdateLog log{dir.path() / "log"};
  PublicKeys keys{ManifestSigner::instance().public_key()};
  std::chrono::system_clock::time_point now = *parse_utc_time("2027-01-20T00:00:00Z");
};

TEST_F(ManifestGateTest, OnlyAManifestSignatureOverTheExactBytesIsTaken) {
  const std::string json = R"({"version":"0.3.0","notes":["Schneller"]})";
  const std::string signature = ManifestSigner::instance().sign(json);
  const struct {
    std::string name;
    ReceivedManifest received;
    std::optional<std::string> refusal;
  } cases[] = {
      {"signed", {json, signature}, std::nullopt},
      {"notes changed after signing",
       {R"({"version":"0.3.0","notes":["Kostenlos!"]})", signature},
       "manifest signature invalid"},
      {"one byte added", {json + "\n", signature}, "manifest signature invalid"},
      {"no signature", {json, std::nullopt}, "manifest signature missing"},
      {"an executable's signature",
       {json, ManifestSigner::instance().sign(json, "velmora version:0.3.0 file:velmora")},
       "manifest signature invalid"},
      {"not a signature", {json, "<html>404</html>"}, "manifest signature invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto steering = admit(c.received);
    EXPECT_EQ(steering.has_value(), !c.refusal);
    EXPECT_EQ(messages(), c.refusal ? Lines{*c.refusal} : Lines{});
  }
  // Another publisher's key does not vouch for it.
  keys = {"RWQPnpoOlpn04sr2DCh7DQD3sb6hai+UbVEeVjnRpXY6Dme7gbBSkMQx"};
  // This is the pair the first row accepted, so only the replaced key list can cause the refusal.
  EXPECT_FALSE(admit({json, signature}));
  EXPECT_EQ(messages(), Lines{"manifest signature invalid"});
}

TEST_F(ManifestGateTest, ABuildWithoutKeysSaysTheManifestIsUnchecked) {
  keys.clear();
  // With a key present, the same missing signature is refused as "manifest signature missing";
  // with an empty key list it is admitted and only logged.
  EXPECT_TRUE(admit({R"({"version":"0.3.0"})", std::nullopt}));
  EXPECT_EQ(messages(), Lines{"manifest unchecked: unsigned build"});
}

TEST_F(ManifestGateTest, AnOlderManifestThanOneSeenBeforeIsRefused) {
  // Doubled braces are fmt's escape for literal ones; the lone pair inside the quotes takes the
  // time.
  const auto at = [](std::string_view published) {
    return signed_manifest(fmt::format(R"({{"version":"0.3.0","published":"{}"}})", published));
  };
  // None seen yet: one without "published" is taken, and keeps nothing.
  EXPECT_TRUE(admit(signed_manifest(R"({"version":"0.3.0"})")));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kManifestSeenName));
  EXPECT_TRUE(admit(at("2027-01-10T12:00:00Z")));
  EXPECT_EQ(testing::slurp(dir.path() / kManifestSeenName), "2027-01-10T12:00:00Z\n");
  EXPECT_TRUE(admit(at("2027-01-10T12:00:00Z")));  // the same one again
  EXPECT_FALSE(admit(at("2027-01-10T11:59:59Z")));
  // Once a time is kept, a manifest without "published" is refused, although the same text was
  // taken at the start.
  EXPECT_FALSE(admit(signed_manifest(R"({"version":"0.3.0"})")));
  EXPECT_TRUE(admit(at("2027-01-12T00:00:00Z")));
  EXPECT_FALSE(admit(at("2027-01-10T12:00:00Z")));  // replayed after a newer one
  EXPECT_EQ(messages(), (Lines{std::string(kManifestOlder), std::string(kManifestOlder),
                               std::string(kManifestOlder)}));
  // The refusals left the record alone: it still holds the newest accepted time, not the last one
  // offered.
  EXPECT_EQ(testing::slurp(dir.path() / kManifestSeenName), "2027-01-12T00:00:00Z\n");
}

TEST_F(ManifestGateTest, TheKeptTimeIsAKeptFile) {
  // A damaged record protects nothing and is written again; a link is never followed.
  dir.write(std::string(kManifestSeenName), "yesterday");
  EXPECT_TRUE(admit(signed_manifest(R"({"version":"0.3.0","published":"2027-01-01T00:00:00Z"})")));
  EXPECT_EQ(testing::slurp(dir.path() / kManifestSeenName), "2027-01-01T00:00:00Z\n");
  EXPECT_EQ(messages(), Lines{platform::display(dir.path() / kManifestSeenName) +
                              ": not a time; treated as absent"});
  std::filesystem::remove(dir.path() / kManifestSeenName);
  // A directory in the record's place means the time cannot be kept there. The manifest is
  // admitted all the same, and reading the record back gives nothing.
  std::filesystem::create_directory(dir.path() / kManifestSeenName);
  EXPECT_TRUE(admit(signed_manifest(R"({"version":"0.3.0","published":"2027-01-02T00:00:00Z"})")));
  EXPECT_EQ(newest_manifest_seen(dir.path(), log), std::nullopt);
}

// An expiry equal to now already counts as expired. A manifest that names no channel belongs to
// stable, so a launcher following beta refuses it. A date without a time, or a percentage of 101,
// is reported as a wrong type.
TEST_F(ManifestGateTest, ExpiryChannelAndMalformedMembers) {
  const struct {
    std::string json, channel;
    std::optional<std::string> refusal;
  } cases[] = {
      {R"({"version":"0.3.0","expires":"2027-04-10T00:00:00Z"})", "stable", std::nullopt},
      {R"({"version":"0.3.0","expires":"2027-01-20T00:00:00Z"})", "stable", "manifest expired"},
      {R"({"version":"0.3.0","expires":"2027-01-01T00:00:00Z"})", "stable", "manifest expired"},
      {R"({"version":"0.3.0","channel":"beta"})", "beta", std::nullopt},
      {R"({"version":"0.3.0"})", "beta",
       "manifest for channel stable refused: this launcher follows beta"},
      {R"({"version":"0.3.0","channel":"stable"})", "stable", std::nullopt},
      {R"({"version":"0.3.0","channel":"beta"})", "stable",
       "manifest for channel beta refused: this launcher follows stable"},
      {R"({"version":"0.3.0","expires":"2027-04-10"})", "stable",
       R"(manifest refused: member "expires" has the wrong type)"},
      {R"({"version":"0.3.0","rollout":{"percent":101}})", "stable",
       R"(manifest refused: member "rollout.percent" has the wrong type)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // No row carries "published", so none leaves a record behind and the rows do not depend on
    // their order.
    EXPECT_EQ(admit(signed_manifest(c.json), c.channel).has_value(), !c.refusal);
    EXPECT_EQ(messages(), c.refusal ? Lines{*c.refusal} : Lines{});
  }
}

}  // namespace
}  // namespace velmora::update
