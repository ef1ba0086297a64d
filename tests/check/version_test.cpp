#include "update/version.hpp"

#include <gtest/gtest.h>

#include "update/version_info.hpp"

namespace velmora::update {
namespace {

using Parts = std::vector<std::uint64_t>;

TEST(ParseVersion, ReadsRunsOfDigits) {
  const std::string twenty_nines(20, '9');
  const struct {
    std::string text;
    Parts parts;
  } cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"0.2.0-rc1", {0, 2, 0, 1}},
      {"v0.3", {0, 3}},
      {"build", {}},
      {"", {}},
      {" \u00A0vv1.2\u3000", {1, 2}},
      {"V1.2", {1, 2}},
      {"007..8", {7, 8}},
      {"18446744073709551615", {18446744073709551615ull}},
      {"18446744073709551616.5", {5}},
      {"0.2.0+" + twenty_nines, {0, 2, 0}},
      {"1.\u0661\u0662.3", {1, 3}},  // only ASCII digits count
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.parts) << c.text;
}

TEST(CompareVersions, AgainstTheRunningVersion) {
  ASSERT_EQ(LOCAL_VERSION, "0.2.0");
  const auto local = parse_version(LOCAL_VERSION);
  const struct {
    std::string remote;
    bool newer;
  } cases[] = {
      {"0.2", false},    {"0.2.0.0", false},
      {"0.2.0", false},  {" v0.2.0 ", false},
      {"0.1.99", false}, {"0.2.0+" + std::string(20, '9'), false},
      {"build", false},  {"", false},
      {"0.2.0.1", true}, {"0.2.0-rc1", true},
      {"0.10.0", true},  {"1", true},
      {"0.2.1", true},   {"18446744073709551615", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_versions(parse_version(c.remote), local), c.newer) << c.remote;
}

TEST(CompareVersions, FirstDifferenceDecides) {
  EXPECT_FALSE(compare_versions(Parts{}, Parts{}));
  EXPECT_FALSE(compare_versions(Parts{1, 0, 0}, Parts{1}));
  EXPECT_TRUE(compare_versions(Parts{1, 0, 1}, Parts{1}));
  EXPECT_FALSE(compare_versions(Parts{1}, Parts{1, 0, 1}));
  EXPECT_FALSE(compare_versions(Parts{1, 9}, Parts{2, 0}));
  EXPECT_TRUE(compare_versions(Parts{18446744073709551615ull}, Parts{18446744073709551614ull}));
}

}  // namespace
}  // namespace velmora::update
