#include "update/version.hpp"

#include <gtest/gtest.h>

#include "update/version_info.hpp"

namespace velmora::update {
namespace {

using Release = std::array<std::uint64_t, 3>;
using Ids = std::vector<std::string>;

// Whether a build of version `local` is offered `remote`.
bool offered(std::string_view remote, std::string_view local) {
  const auto version = parse_version(remote);
  return version && is_newer_version(*version, running_version(local));
}

TEST(ParseVersion, UnderstandsOnlySemanticVersions) {
  const std::string twenty_nines(20, '9');
  const struct {
    std::string text;
    std::optional<Release> release;  // nullopt: not understood
    Ids pre_release;
  } cases[] = {
      {"1.2.3", Release{1, 2, 3}, {}},
      {"0.2.0-rc1", Release{0, 2, 0}, {"rc1"}},
      {"0.2.0-rc.1", Release{0, 2, 0}, {"rc", "1"}},
      {"1.0.0-alpha-beta", Release{1, 0, 0}, {"alpha-beta"}},
      {"1.0.0-0A.-x", Release{1, 0, 0}, {"0A", "-x"}},
      {"0.3.0+build7", Release{0, 3, 0}, {}},
      {"0.3.0-rc1+build.7-x", Release{0, 3, 0}, {"rc1"}},
      {"0.3.0+007", Release{0, 3, 0}, {}},  // build metadata may have leading zeros
      {"0.2.0+" + twenty_nines, Release{0, 2, 0}, {}},
      {" \u00A0vv1.2.0\u3000", Release{1, 2, 0}, {}},
      {"18446744073709551615.0.0", Release{18446744073709551615ull, 0, 0}, {}},
      {"1.0.0-" + twenty_nines, Release{1, 0, 0}, {twenty_nines}},
      // A tail that is neither a pre-release nor build metadata.
      {"0.3.0rc1", std::nullopt, {}},
      {"0.3.0.rc1", std::nullopt, {}},
      {"0.3.0_rc1", std::nullopt, {}},
      {"0.3.0 rc1", std::nullopt, {}},
      {"0.2.0.1", std::nullopt, {}},
      // Not three numbers, or numbers as semantic versioning does not write them.
      {"0.3", std::nullopt, {}},
      {"1", std::nullopt, {}},
      {"", std::nullopt, {}},
      {"build", std::nullopt, {}},
      {"V1.2.0", std::nullopt, {}},
      {"01.2.3", std::nullopt, {}},
      {"1..3", std::nullopt, {}},
      {"1.2.3.", std::nullopt, {}},
      {"1.\u0661\u0662.3", std::nullopt, {}},  // only ASCII digits count
      {"18446744073709551616.0.0", std::nullopt, {}},
      // Pre-releases and build metadata with empty, leading-zero or foreign identifiers.
      {"1.2.3-", std::nullopt, {}},
      {"1.2.3-rc..1", std::nullopt, {}},
      {"1.2.3-rc.01", std::nullopt, {}},
      {"1.2.3-rc_1", std::nullopt, {}},
      {"1.2.3+", std::nullopt, {}},
      {"1.2.3+a+b", std::nullopt, {}},
      {"1.2.3+b\u00FC", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const auto v = parse_version(c.text);
    ASSERT_EQ(v.has_value(), c.release.has_value()) << c.text;
    if (!v) continue;
    EXPECT_EQ(v->release, *c.release) << c.text;
    EXPECT_EQ(v->pre_release, c.pre_release) << c.text;
    EXPECT_FALSE(v->unknown_tail) << c.text;
  }
}

TEST(RunningVersion, AnUnknownTailRanksBelowTheReleaseItStartsWith) {
  const struct {
    std::string text;
    Release release;
    bool unknown_tail;
  } cases[] = {
      {"0.3.0", {0, 3, 0}, false},        {"v0.3.0-rc.1", {0, 3, 0}, false},
      {"0.3.0rc1", {0, 3, 0}, true},      {"0.3.0.rc1", {0, 3, 0}, true},
      {"0.3.0_rc1", {0, 3, 0}, true},     {"0.3.0.1", {0, 3, 0}, true},
      {"00.03.000-x_y", {0, 3, 0}, true}, {"0.3", {0, 0, 0}, true},
      {"build", {0, 0, 0}, true},         {"", {0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    const Version v = running_version(c.text);
    EXPECT_EQ(v.release, c.release) << c.text;
    EXPECT_EQ(v.unknown_tail, c.unknown_tail) << c.text;
  }
}

TEST(IsNewerVersion, WhatABuildIsOffered) {
  ASSERT_EQ(LOCAL_VERSION, "0.2.0");
  const struct {
    std::string remote, local;
    bool offered;
  } cases[] = {
      // Against this build's own version.
      {"0.2.0", "0.2.0", false},
      {" v0.2.0 ", "0.2.0", false},
      {"0.1.99", "0.2.0", false},
      {"0.2.0+" + std::string(20, '9'), "0.2.0", false},
      {"0.2.0-rc1", "0.2.0", false},
      {"0.2.0+build7", "0.2.0", false},
      {"0.2.1-rc1", "0.2.0", true},
      {"0.2.1", "0.2.0", true},
      {"0.10.0", "0.2.0", true},
      {"18446744073709551615.0.0", "0.2.0", true},
      // A version that is not understood is never offered, whatever its numbers.
      {"0.2.0.1", "0.2.0", false},
      {"0.3.0rc1", "0.2.0", false},
      {"0.3", "0.2.0", false},
      {"1", "0.2.0", false},
      {"9.0.0.rc1", "0.2.0", false},
      // A tail that is not understood never ranks above the release.
      {"0.3.0rc1", "0.3.0", false},
      {"0.3.0.rc1", "0.3.0", false},
      {"0.3.0_rc1", "0.3.0", false},
      // A build whose own version has such a tail is offered the plain release and anything
      // newer, but neither a pre-release of it nor anything older.
      {"0.3.0", "0.3.0rc1", true},
      {"0.3.0", "0.3.0.rc1", true},
      {"0.3.0", "0.3.0_rc1", true},
      {"0.3.0+build2", "0.3.0rc1", true},
      {"0.3.1-beta", "0.3.0rc1", true},
      {"0.3.0-rc2", "0.3.0rc1", false},
      {"0.2.9", "0.3.0rc1", false},
      {"0.0.1", "build", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(offered(c.remote, c.local), c.offered) << c.remote << " to " << c.local;
}

// Each row ranks strictly below the next (the chain from the semantic-versioning rules), and
// nothing ranks above itself.
TEST(IsNewerVersion, PrecedenceChain) {
  const std::string chain[] = {
      "0.9.9",        "1.0.0-0",       "1.0.0-2",          "1.0.0-10",
      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
      "1.0.1-rc1",    "1.0.1",         "1.10.0",           "2.0.0",
  };
  for (std::size_t i = 0; i < std::size(chain); ++i) {
    const auto a = parse_version(chain[i]);
    ASSERT_TRUE(a) << chain[i];
    EXPECT_FALSE(is_newer_version(*a, *a)) << chain[i];
    for (std::size_t j = i + 1; j < std::size(chain); ++j) {
      const auto b = parse_version(chain[j]);
      ASSERT_TRUE(b) << chain[j];
      EXPECT_TRUE(is_newer_version(*b, *a)) << chain[j] << " > " << chain[i];
      EXPECT_FALSE(is_newer_version(*a, *b)) << chain[i] << " !> " << chain[j];
    }
  }
}

TEST(SameVersion, NeitherRanksAbove) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"1.4.0", "v1.4.0", true},
      {" 0.2.0", "0.2.0 ", true},
      {"1.4.0", "1.4.0+build9", true},
      {"1.4.0", "1.4.1", false},
      {"1.4.1", "1.4.0", false},
      {"1.4.0-rc1", "1.4.0", false},
      // Texts that are not understood are only the same as themselves.
      {"0.3.0rc1", "v0.3.0rc1", true},
      {"0.3.0rc1", "0.3.0", false},
      {"1.4", "1.4.0", false},
      {"0.2.0.0", "0.2.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_version(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace velmora::update
