/*
 * Checks the download's decision functions without a server or a file: they take plain values and
 * return an answer, so the tests are mainly tables of input and expected result walked by a loop.
 * The first three tests cover lengths, percentages and time limits, with the texts for a limit
 * that was hit. The last two follow a resumption, from choosing the validator and the request
 * headers to deciding whether the answered part may be appended.
 */
#include <gtest/gtest.h>

#include "update/download/download_worker.hpp"
#include "update/download/resume_rules.hpp"

namespace velmora::update {
namespace {

// Digits with at most one plus before them count; anything else gives 0, which progress_percent
// takes as an unknown total. An unusable header therefore costs only the exact percentage.
// 18446744073709551615 is 2^64 - 1, the largest value that fits.
TEST(DownloadRules, AnnouncedLength) {
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {std::nullopt, 0},
      {"0", 0},
      {"1024", 1024},
      {"+1024", 1024},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},  // beyond 64 bits
      {"", 0},
      {"+", 0},
      {"++1", 0},
      {"-1", 0},
      {"12a", 0},
      {"1 2", 0},
      {" 12", 0},
      {"0x10", 0},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(announced_length(header), expected) << header.value_or("<none>");
  }
}

TEST(DownloadRules, ProgressPercent) {
  struct Case {
    std::uint64_t loaded, total;
    std::uint8_t last, expected;
  };
  // With a total, the result is loaded * 100 / total rounded down and capped at 100, whatever
  // `last` was. Without one it is last + 2, capped at 90. The 2^62 row guards against overflow:
  // 100 * 2^62 is 25 * 2^64, so a plain 64-bit product would wrap to 0 and give 0 instead of 99.
  const Case cases[] = {
      {0, 1000, 0, 0},     {9, 1000, 0, 0},       {10, 1000, 0, 1},
      {999, 1000, 98, 99}, {1000, 1000, 99, 100}, {5000, 1000, 0, 100},  // more than announced
      {1, 0, 0, 2},        {1, 0, 2, 4},          {1, 0, 88, 90},
      {1, 0, 90, 90},      {1, 0, 100, 90},       {1ull << 62, (1ull << 62) + 1, 0, 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_percent(c.loaded, c.total, c.last), c.expected)
        << c.loaded << "/" << c.total << " after " << int(c.last);
  }
}

TEST(DownloadRules, LimitsAndTheirTexts) {
  using std::chrono::milliseconds;
  const DownloadSettings settings;
  // Five minutes plus the manifest's size at 16 KiB/s, never more than the largest download
  // allowed needs; without a size, what that largest one needs.
  const struct {
    // Worked rows: 16 KiB * 100 takes 100 s at 16 KiB/s, so 300 s + 100 s = 400000 ms. 8192 bytes
    // add half a second, and a single byte adds less than a millisecond, which is rounded away.
    std::optional<std::uint64_t> size;
    milliseconds limit;
  } cases[] = {
      {std::nullopt, milliseconds(300000 + 32768000)},
      {16 * 1024 * 100, milliseconds(400000)},
      {16 * 1024 * 10, milliseconds(310000)},
      {8192, milliseconds(300500)},
      {1, milliseconds(300000)},
      {0, milliseconds(300000)},
      {kMaximumDownloadSize, milliseconds(300000 + 32768000)},
      {kMaximumDownloadSize * 2, milliseconds(300000 + 32768000)},
  };
  for (const auto& c : cases) {
    UpdateManifest manifest{"1.4.0", "", {}, ""};
    manifest.size = c.size;
    EXPECT_EQ(overall_limit(settings, manifest), c.limit) << c.size.value_or(0);
  }

  EXPECT_EQ(too_slow_text(kDownloadMinimumRate),
            "Download zu langsam: weniger als 1 KiB/s über 30 s");
  // 1000 is no whole number of KiB, so the rate is given in bytes.
  EXPECT_EQ(too_slow_text({1000, milliseconds(1500)}),
            "Download zu langsam: weniger als 1000 Bytes/s über 1.5 s");
  EXPECT_EQ(too_long_text(milliseconds(310000)),
            "Download dauert zu lange: nach 310 s abgebrochen");
  EXPECT_EQ(silent_text(milliseconds(120000)),
            "Download stockt: 120 s lang keine Daten vom Server");
  EXPECT_EQ(silent_text(milliseconds(300)), "Download stockt: 0.3 s lang keine Daten vom Server");
}

TEST(ResumeRules, Validator) {
  using V = std::optional<std::string>;
  const struct {
    V etag, last_modified, expected;
  } cases[] = {
      {"\"6759-5a\"", "Mon, 14 Dec 2026 20:00:00 GMT", "\"6759-5a\""},
      // A weak tag never matches an If-Range: the date serves instead.
      {"W/\"6759-5a\"", "Mon, 14 Dec 2026 20:00:00 GMT", "Mon, 14 Dec 2026 20:00:00 GMT"},
      {std::nullopt, "Mon, 14 Dec 2026 20:00:00 GMT", "Mon, 14 Dec 2026 20:00:00 GMT"},
      {"W/\"1\"", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"\"a\nb\"", std::nullopt, std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // A tag with a line break is refused because it would split the If-Range header line it is put
    // into.
    EXPECT_EQ(resume_validator(c.etag, c.last_modified), c.expected)
        << c.etag.value_or("-") << " / " << c.last_modified.value_or("-");
  }
  // 5000 loaded bytes are numbers 0 to 4999, so the range starts at 5000 and stays open at the
  // end.
  EXPECT_EQ(resume_header_lines(5000, "\"x\""),
            (std::vector<std::string>{"Range: bytes=5000-", "If-Range: \"x\""}));
}

TEST(ResumeRules, APartContinuesOnlyTheSameFileWhereItBroke) {
  using S = std::optional<std::string>;
  const std::string tag = "\"6759-5a\"";
  const struct {
    S range, etag;
    // A total of 0 means the length is not known, so any consistent one is accepted. The last
    // position in a range is inclusive: of 10000 bytes it must be 9999, and "5000-9999/9999"
    // contradicts itself.
    std::uint64_t loaded, total;
    bool continues;
  } cases[] = {
      {"bytes 5000-9999/10000", tag, 5000, 10000, true},
      {"bytes 5000-9999/10000", std::nullopt, 5000, 10000, true},
      {"bytes 5000-9999/*", tag, 5000, 0, true},
      {"bytes 5000-9999/10000", tag, 5000, 0, true},
      {"bytes 4000-9999/10000", tag, 5000, 10000, false},  // not where it broke
      {"bytes 5000-9999/12000", tag, 5000, 10000, false},  // another length
      {"bytes 5000-8999/10000", tag, 5000, 10000, false},  // not up to the end
      {"bytes 5000-9999/*", tag, 5000, 10000, false},
      {"bytes 5000-9999/10000", "\"other\"", 5000, 10000, false},
      {std::nullopt, tag, 5000, 10000, false},
      {"bytes */10000", tag, 5000, 10000, false},
      {"bytes 5000-4999/10000", tag, 5000, 10000, false},
      {"items 5000-9999/10000", tag, 5000, 10000, false},
      {"bytes 5000-9999/9999", tag, 5000, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(continues_file(c.range, c.etag, c.loaded, c.total, tag), c.continues)
        << c.range.value_or("-") << " " << c.etag.value_or("-") << " " << c.loaded;
  }
  // Guarded by a date, the part's tag is not compared.
  EXPECT_TRUE(continues_file("bytes 10-19/20", "\"any\"", 10, 20, "Mon, 14 Dec 2026 20:00:00 GMT"));
}

}  // namespace
}  // namespace velmora::update
