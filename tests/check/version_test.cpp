/*
 * Checks how version texts are parsed and ranked. Parsing yields release numbers and pre-release
 * identifiers, and drops build metadata; the ranking works on these parts alone. Malformed text is
 * no error: it yields fewer parts, down to an empty version that ranks like 0.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

#include "update/version_info.hpp"

namespace velmora::update {
namespace {

using Parts = std::vector<std::uint64_t>;
using Ids = std::vector<std::string>;

TEST(ParseVersion, ReleaseNumbersPreReleaseAndBuild) {
  // Twenty nines exceed the 64-bit maximum, 18446744073709551615, which also has twenty digits. In
  // build metadata they must do no harm.
  const std::string twenty_nines(20, '9');
  const struct {
    std::string text;
    Parts release;
    Ids pre_release;
  } cases[] = {
      {"1.2.3", {1, 2, 3}, {}},
      {"0.2.0-rc1", {0, 2, 0}, {"rc1"}},
      {"0.2.0-rc.1", {0, 2, 0}, {"rc", "1"}},
      {"1.0.0-alpha-beta", {1, 0, 0}, {"alpha-beta"}},
      {"0.3.0+build7", {0, 3, 0}, {}},
      {"0.3.0-rc1+build.7-x", {0, 3, 0}, {"rc1"}},
      {"v0.3", {0, 3}, {}},
      {"build", {}, {}},
      {"", {}, {}},
      {" \u00A0vv1.2\u3000", {1, 2}, {}},
      {"V1.2", {1, 2}, {}},
      {"007..8", {7, 8}, {}},
      {"18446744073709551615", {18446744073709551615ull}, {}},
      {"18446744073709551616.5", {5}, {}},
      {"0.2.0+" + twenty_nines, {0, 2, 0}, {}},
      {"1.\u0661\u0662.3", {1, 3}, {}},  // only ASCII digits count
  };
  // Numbers that do not fit or are not ASCII digits are skipped, not clamped:
  // "18446744073709551616.5" leaves {5}. Empty parts vanish too, so "007..8" gives {7, 8}.
  for (const auto& c : cases) {
    const Version v = parse_version(c.text);
    EXPECT_EQ(v.release, c.release) << c.text;
    EXPECT_EQ(v.pre_release, c.pre_release) << c.text;
  }
}

TEST(IsNewerVersion, AgainstTheRunningVersion) {
  // The table below is written against 0.2.0, so another local version has to stop the test here
  // and the rows be revised with it.
  ASSERT_EQ(LOCAL_VERSION, "0.2.0");
  const auto local = parse_version(LOCAL_VERSION);
  const struct {
    std::string remote;
    bool newer;
  } cases[] = {
      {"0.2", false},       {"0.2.0.0", false},
      {"0.2.0", false},     {" v0.2.0 ", false},
      {"0.1.99", false},    {"0.2.0+" + std::string(20, '9'), false},
      {"build", false},     {"", false},
      {"0.2.0-rc1", false}, {"0.2.0+build7", false},
      {"0.2.1-rc1", true},  {"0.2.0.1", true},
      {"0.10.0", true},     {"1", true},
      {"0.2.1", true},      {"18446744073709551615", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer_version(parse_version(c.remote), local), c.newer) << c.remote;
}

// Each row ranks strictly below the next (the chain from the semantic-versioning rules), and
// nothing ranks above itself.
TEST(IsNewerVersion, PrecedenceChain) {
  // Numeric identifiers compare as numbers (2 before 10) and rank below words; a longer list ranks
  // above its own prefix, and the plain release above its pre-releases.
  const std::string chain[] = {
      "0.9.9",        "1.0.0-0",       "1.0.0-2",          "1.0.0-10",
      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
      "1.0.1-rc1",    "1.0.1",         "1.10.0",
  };
  for (std::size_t i = 0; i < std::size(chain); ++i) {
    const auto a = parse_version(chain[i]);
    EXPECT_FALSE(is_newer_version(a, a)) << chain[i];
    // Compares every pair, not just neighbours: 15 entries make 105 pairs, so a ranking that is
    // not transitive shows up.
    for (std::size_t j = i + 1; j < std::size(chain); ++j) {
      const auto b = parse_version(chain[j]);
      EXPECT_TRUE(is_newer_version(b, a)) << chain[j] << " > " << chain[i];
      EXPECT_FALSE(is_newer_version(a, b)) << chain[i] << " !> " << chain[j];
    }
  }
}

TEST(IsNewerVersion, MissingReleaseNumbersCountAsZero) {
  // Builds the version directly, so the comparison is tested without the parser.
  const auto v = [](Parts release) { return Version{std::move(release), {}}; };
  EXPECT_FALSE(is_newer_version(v({}), v({})));
  EXPECT_FALSE(is_newer_version(v({1, 0, 0}), v({1})));
  EXPECT_TRUE(is_newer_version(v({1, 0, 1}), v({1})));
  EXPECT_FALSE(is_newer_version(v({1}), v({1, 0, 1})));
  EXPECT_FALSE(is_newer_version(v({1, 9}), v({2, 0})));
  // Neighbours at the top of the 64-bit range: a comparison through double or a signed type would
  // get this wrong.
  EXPECT_TRUE(is_newer_version(v({18446744073709551615ull}), v({18446744073709551614ull})));
}

TEST(SameVersion, NeitherRanksAbove) {
  // Equality follows from the ranking, not the text: build metadata is ignored, and "01" and "1"
  // are the same numeric identifier.
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"1.4.0", "v1.4", true},         {" 0.2.0", "0.2.0.0", true},
      {"1.4.0", "1.4.0+build9", true}, {"1.4.0-rc.01", "1.4.0-rc.1", true},
      {"1.4.0", "1.4.1", false},       {"1.4.1", "1.4.0", false},
      {"1.4.0-rc1", "1.4.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_version(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace velmora::update
