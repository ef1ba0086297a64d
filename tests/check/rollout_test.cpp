#include "update/check/rollout.hpp"

#include <gtest/gtest.h>

#include "check_fixture.hpp"
#include "update/check/install_id.hpp"
#include "update/check/manifest_steering.hpp"
#include "update/utc_time.hpp"

// Phased roll-out: the install's id and point, the fraction let in, and what is offered.
namespace velmora::update {
namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::system_clock;

const Clock::time_point kNow = *parse_utc_time("2027-01-10T18:00:00Z");

ManifestSteering steering_of(const std::string& json) {
  return *parse_steering(json);
}

TEST(Rollout, ThePointIsTheIdsDigestWithTheVersion) {
  // SHA-256("{id}:0.3.0"), first 8 bytes over 2^64, as any other tool computes it.
  EXPECT_NEAR(install_point("00000000000000000000000000000000", "0.3.0"), 0.9496537124968423,
              1e-15);
  EXPECT_NEAR(install_point("0123456789abcdef0123456789abcdef", "0.3.0"), 0.6183063767507585,
              1e-15);
  EXPECT_NE(install_point("0123456789abcdef0123456789abcdef", "0.3.1"),
            install_point("0123456789abcdef0123456789abcdef", "0.3.0"));
}

TEST(Rollout, TheFractionLetIn) {
  const struct {
    std::string json;
    double fraction;
  } cases[] = {
      {R"({"version":"0.3.0"})", 1.0},
      {R"({"version":"0.3.0","rollout":{}})", 1.0},
      {R"({"version":"0.3.0","rollout":{"percent":0}})", 0.0},
      {R"({"version":"0.3.0","rollout":{"percent":10}})", 0.1},
      {R"({"version":"0.3.0","rollout":{"percent":100}})", 1.0},
      {R"({"version":"0.3.0","rollout":{"paused":true,"percent":50}})", 0.0},
      {R"({"version":"0.3.0","rollout":{"paused":false,"percent":50}})", 0.5},
      // A schedule from its start: 6 of 24 hours gone, not begun, long done.
      {R"({"version":"0.3.0","rollout":{"start":"2027-01-10T12:00:00Z","hours":24}})", 0.25},
      {R"({"version":"0.3.0","rollout":{"start":"2027-01-11T00:00:00Z","hours":24}})", 0.0},
      {R"({"version":"0.3.0","rollout":{"start":"2027-01-01T00:00:00Z","hours":24}})", 1.0},
      // Critical overrides the share, not a pause.
      {R"({"version":"0.3.0","critical":true,"rollout":{"percent":0}})", 1.0},
      {R"({"version":"0.3.0","critical":true,"rollout":{"paused":true}})", 0.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(rollout_fraction(steering_of(c.json), kNow), c.fraction) << c.json;
}

// What an install at 61 % (the second id above) is offered of 0.3.0 from 0.2.0.
TEST(Rollout, WhatAnInstallIsOffered) {
  const std::string previous =
      R"("previous":{"version":"0.2.5","date":"2027-01-01","notes":["Alt"],"download_url":"https://x/0.2.5"})";
  const struct {
    std::string rollout;
    std::string local;
    std::optional<std::string> offered;
    std::string line;
  } cases[] = {
      {R"("rollout":{"percent":0})", "0.2.0", std::nullopt,
       "rollout: 0.3.0 at 0 %, this install at 61 %: nothing offered"},
      {R"("rollout":{"percent":100})", "0.2.0", "0.3.0",
       "rollout: 0.3.0 at 100 %, this install at 61 %: offered 0.3.0"},
      {R"("rollout":{"percent":62})", "0.2.0", "0.3.0",
       "rollout: 0.3.0 at 62 %, this install at 61 %: offered 0.3.0"},
      {R"("rollout":{"percent":10},)" + previous, "0.2.0", "0.2.5",
       "rollout: 0.3.0 at 10 %, this install at 61 %: offered 0.2.5"},
      {R"("rollout":{"paused":true},)" + previous, "0.2.0", "0.2.5",
       "rollout: 0.3.0 paused, this install at 61 %: offered 0.2.5"},
      // "previous" only when it is newer than the running version.
      {R"("rollout":{"paused":true},)" + previous, "0.2.5", std::nullopt,
       "rollout: 0.3.0 paused, this install at 61 %: nothing offered"},
      {R"("critical":true,"rollout":{"percent":0},)" + previous, "0.2.0", "0.3.0",
       "rollout: 0.3.0 at 100 %, this install at 61 %: offered 0.3.0"},
      {R"("critical":true,"rollout":{"paused":true},)" + previous, "0.2.0", "0.2.5",
       "rollout: 0.3.0 paused, this install at 61 %: offered 0.2.5"},
  };
  testing::TempDir dir{"rollout"};
  const UpdateLog log{dir.path() / "log"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rollout);
    std::filesystem::remove(dir.path() / "log");
    const auto steering = steering_of(R"({"version":"0.3.0",)" + c.rollout + "}");
    const auto offer = offered_release(
        {"0.3.0", "", {}, "https://x/0.3.0"}, steering, c.local, kNow,
        [] { return "0123456789abcdef0123456789abcdef"; }, log);
    EXPECT_EQ(offer ? std::optional(offer->version) : std::nullopt, c.offered);
    const std::string text = testing::slurp(dir.path() / "log");
    EXPECT_EQ(text.substr(text.find(' ') + 1), c.line + "\n");
  }
}

TEST(Rollout, WithoutARolloutNoIdIsNeeded) {
  testing::TempDir dir{"rollout"};
  const UpdateLog log{dir.path() / "log"};
  bool asked = false;
  const auto offer = offered_release(
      {"0.3.0", "", {}, "u"}, steering_of(R"({"version":"0.3.0"})"), "0.2.0", kNow,
      [&]() -> std::optional<std::string> {
        asked = true;
        return std::nullopt;
      },
      log);
  ASSERT_TRUE(offer);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "log"));
}

// (That it is kept for its owner only is seen in the end-to-end tests, on the real folder.)
TEST(InstallId, MadeOnceKeptAndRemadeWhenMalformed) {
  testing::TempDir dir{"install-id"};
  const UpdateLog log{dir.path() / "log"};
  const auto id = install_id(dir.path(), log);
  ASSERT_TRUE(id);
  EXPECT_TRUE(is_install_id(*id)) << *id;
  EXPECT_EQ(testing::slurp(dir.path() / kInstallIdName), *id + "\n");
  EXPECT_EQ(install_id(dir.path(), log), id);
  for (const std::string bad : {"", "0123456789ABCDEF0123456789ABCDEF", "0123", "xyz"}) {
    dir.write(std::string(kInstallIdName), bad);
    const auto made = install_id(dir.path(), log);
    ASSERT_TRUE(made);
    EXPECT_NE(made, id);
    EXPECT_TRUE(is_install_id(*made));
  }
}

// Sixteen fresh installs at 50 %: their ids split them. With each install in at p = 1/2 on its
// own, all but at most one on the same side has the chance 2 * (1 + 16) / 2^16 = 34 / 65536,
// about 5.2e-4: this fails less than once in a thousand runs unless the split is broken.
TEST(Rollout, SixteenFreshInstallsAtHalfAreSplitByTheirIds) {
  const auto steering = steering_of(R"({"version":"0.3.0","rollout":{"percent":50}})");
  int offered = 0;
  for (int i = 0; i < 16; ++i) {
    testing::TempDir dir{"install"};
    const UpdateLog log{dir.path() / "log"};
    const auto offer = offered_release(
        {"0.3.0", "", {}, "u"}, steering, "0.2.0", kNow,
        [&] { return install_id(dir.path(), log); }, log);
    offered += offer ? 1 : 0;
  }
  EXPECT_GE(offered, 2);
  EXPECT_LE(offered, 14);
}

}  // namespace
}  // namespace velmora::update
