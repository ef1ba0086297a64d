// A page that stays unresponsive is one stall whatever the runtime's cadence of reports: logged
// once, asked about after half a minute; a long silence ends it.
#include <gtest/gtest.h>

#include <vector>

#include "host/win32/stall_watch.hpp"

namespace velmora::host::win32 {
namespace {

using std::chrono::seconds;
using Report = StallWatch::Report;

// The reports at `cadence` from 0 to `until`, each answered with what the watch said.
std::vector<Report> reports_every(StallWatch& watch, StallWatch::Clock::time_point start,
                                  seconds cadence, seconds until) {
  // The end is included, so the list holds until / cadence + 1 reports: a cadence of 15 s up to 45
  // s gives four, at 0, 15, 30 and 45. The cadence must be positive, or the loop would not end.
  std::vector<Report> out;
  for (seconds t{0}; t <= until; t += cadence) out.push_back(watch.unresponsive(start + t));
  return out;
}

TEST(StallWatch, OneStallAtTheRuntimesCadencesIsAskedAboutAfterHalfAMinute) {
  struct Case {
    seconds cadence;
    std::vector<Report> expected;
  };
  const Case cases[] = {
      {seconds(2), {}},  // filled below: began, waiting…, ask at 30 s
      {seconds(15), {Report::began, Report::waiting, Report::ask, Report::waiting}},
      {seconds(30), {Report::began, Report::ask, Report::waiting}},
  };
  for (const auto& c : cases) {
    std::vector<Report> expected = c.expected;
    // An empty list marks the 2 s row, whose reports are built here: sixteen, at 0, 2 and so on to
    // 30 s, with began first, ask last and fourteen waiting between.
    if (expected.empty()) {
      expected.assign(16, Report::waiting);
      expected.front() = Report::began;
      expected.back() = Report::ask;
    }
    StallWatch watch;
    const auto start = StallWatch::Clock::time_point{} + seconds(1000);
    // One step fewer than there are reports, as the first comes at 0: 2 s × 15 = 30 s, 15 s × 3 =
    // 45 s, 30 s × 2 = 60 s.
    const auto until = c.cadence * static_cast<int>(expected.size() - 1);
    EXPECT_EQ(reports_every(watch, start, c.cadence, until), expected)
        << "every " << c.cadence.count() << " s";
  }
}

TEST(StallWatch, WaitingOnAsksAgainAfterAnotherHalfMinuteAndAReloadEndsTheStall) {
  const auto t0 = StallWatch::Clock::time_point{} + seconds(1000);
  StallWatch watch;
  EXPECT_EQ(watch.unresponsive(t0), Report::began);
  EXPECT_EQ(watch.unresponsive(t0 + seconds(30)), Report::ask);
  EXPECT_EQ(watch.unresponsive(t0 + seconds(45)), Report::waiting) << "asked once until answered";
  // Waiting on restarts the half minute from the answer at 50 s: 60 s is ten seconds in, 80 s is
  // thirty.
  watch.answered(false, t0 + seconds(50));
  EXPECT_EQ(watch.unresponsive(t0 + seconds(60)), Report::waiting);
  EXPECT_EQ(watch.unresponsive(t0 + seconds(80)), Report::ask);
  // A reload ends the stall, so the report five seconds later begins a new one.
  watch.answered(true, t0 + seconds(85));
  EXPECT_EQ(watch.unresponsive(t0 + seconds(90)), Report::began);
}

TEST(StallWatch, ASilenceLongerThanTheLongestCadenceEndsTheStall) {
  const auto t0 = StallWatch::Clock::time_point{} + seconds(1000);
  StallWatch watch;
  EXPECT_EQ(watch.unresponsive(t0), Report::began);
  EXPECT_EQ(watch.unresponsive(t0 + StallWatch::kGap), Report::ask)
      << "a gap of 65 s still one stall";
  watch.answered(false, t0 + StallWatch::kGap);
  // 131 s is 66 s after the last report at 65 s, one second past the gap.
  EXPECT_EQ(watch.unresponsive(t0 + 2 * StallWatch::kGap + seconds(1)), Report::began);
  // Without the reset, a report one second later would belong to the stall just begun.
  watch.reset();
  EXPECT_EQ(watch.unresponsive(t0 + 2 * StallWatch::kGap + seconds(2)), Report::began);
}

}  // namespace
}  // namespace velmora::host::win32
