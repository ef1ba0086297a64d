/*
 * Checks how a stage's logical size becomes a physical size and position on a monitor, and which
 * window changes each stage switch makes. The tests set the monitor answers of a FakeWindow, alone
 * or as a FakeApp's main window, call the shell function and compare the window's text log.
 * Because that log is compared whole in most tests, an extra, missing or reordered call fails as
 * surely as a wrong number. Placement cases go through one shared table check; the stage tests
 * then reuse the same arithmetic behind their own property changes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/placement.hpp"
#include "shell/stages.hpp"
#include "support/fake_host.hpp"

using velmora::host::Monitor;
using velmora::testing::FakeApp;
using velmora::testing::FakeWindow;
using Ops = std::vector<std::string>;

namespace {

// The work area keeps Monitor's defaults here; the cases built this way expect no clamping, even
// for a stage larger than the monitor.
Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale) {
  Monitor m;
  m.position = {x, y};
  m.size = {w, h};
  m.scale_factor = scale;
  return m;
}

// w and h are logical pixels, while position and size are the exact log lines FakeWindow writes,
// in physical pixels.
struct PlaceCase {
  const char* name;
  Monitor mon;
  double w, h;
  const char* position;
  const char* size;
};

template <std::size_t N>
void expect_placed(const PlaceCase (&cases)[N]) {
  for (const auto& c : cases) {
    FakeWindow w;
    // The outer Result says whether the query worked, the inner optional whether it found a
    // monitor; here both hold, so primary_monitor must not appear in the log.
    w.current = std::optional<Monitor>{c.mon};
    velmora::shell::resize_and_center(w, c.w, c.h);
    const std::string logical = fmt::format("logical {}x{}", c.w, c.h);
    EXPECT_EQ(w.ops, (Ops{logical, "current_monitor", c.position, c.size, "focus"})) << c.name;
  }
}

// At scale 1.5, 1520x900 becomes 2280x1350, and half the slack of 2560x1440 gives 140,45. Negative
// slack counts as zero, so an oversized stage sits in the corner. The monitor's origin is added
// last: -1920 + 510 = -1410. Rounding differs by step: a size of 1351.5 goes up to 1352, but a
// slack of 101 halves down to 50.
TEST(ResizeAndCenter, PlacesOnTheWholeMonitorRectangle) {
  const PlaceCase cases[] = {
      {"scale 1.5", monitor(0, 0, 2560, 1440, 1.5), 1520, 900, "position 140,45",
       "physical_size 2280x1350"},
      {"smaller monitor: corner, full size", monitor(0, 0, 1280, 720, 1.0), 1520, 900,
       "position 0,0", "physical_size 1520x900"},
      {"monitor left of the primary", monitor(-1920, 0, 1920, 1080, 1.0), 900, 540,
       "position -1410,270", "physical_size 900x540"},
      {"odd slack is floored", monitor(0, 0, 1001, 601, 1.0), 900, 540, "position 50,30",
       "physical_size 900x540"},
      {"halves round away from zero", monitor(0, 0, 3000, 2000, 1.5), 901, 541, "position 824,594",
       "physical_size 1352x812"},
  };
  expect_placed(cases);
}

Monitor with_work_area(Monitor m, std::int32_t x, std::int32_t y, std::uint32_t w,
                       std::uint32_t h) {
  m.work_area_position = {x, y};
  m.work_area_size = {w, h};
  return m;
}

// The work area counts only once a side is too long for it. At 1.25 the height 1125 is cut to
// 1032, and the width 1900 leaves 20, hence x = 10. A stage that fits ignores it: under the
// 40-pixel top bar y is (720 - 540) / 2 = 90, where centring in the work area would give 110.
TEST(ResizeAndCenter, AStageLargerThanTheWorkAreaIsClampedToItAndCentredInIt) {
  const PlaceCase cases[] = {
      {"1920 x 1080 at 125 %: too high only",
       with_work_area(monitor(0, 0, 1920, 1080, 1.25), 0, 0, 1920, 1032), 1520, 900,
       "position 10,0", "physical_size 1900x1032"},
      {"1920 x 1080 at 150 %: too wide and too high",
       with_work_area(monitor(0, 0, 1920, 1080, 1.5), 0, 0, 1920, 1032), 1520, 900, "position 0,0",
       "physical_size 1920x1032"},
      {"a taskbar on the left, too wide only",
       with_work_area(monitor(-1920, 0, 1920, 1080, 1.0), -1872, 0, 1872, 1080), 2000, 500,
       "position -1872,290", "physical_size 1872x500"},
      {"it fits: centred on the whole monitor as before",
       with_work_area(monitor(0, 0, 2560, 1440, 1.5), 0, 0, 2560, 1392), 1520, 900,
       "position 140,45", "physical_size 2280x1350"},
      {"it fits beside a top bar: still the whole monitor",
       with_work_area(monitor(0, 0, 1280, 720, 1.0), 0, 40, 1280, 680), 900, 540, "position 190,90",
       "physical_size 900x540"},
  };
  expect_placed(cases);
}

// The minimum is already physical: at scale 1.5 the width stays 1650 and only 1050 is cut to 1032.
// With no work area set it is left alone, even on a smaller monitor.
TEST(ResizeAndCenter, TheMinimumSizeIsClampedToTheWorkAreaOnly) {
  const Monitor small = with_work_area(monitor(0, 0, 1920, 1080, 1.5), 0, 0, 1920, 1032);
  const auto clamped = velmora::host::minimum_on(small, 1650, 1050);
  EXPECT_EQ(std::pair(clamped.width, clamped.height), std::pair(1650u, 1032u));
  const auto unknown = velmora::host::minimum_on(monitor(0, 0, 1280, 720, 1.0), 1650, 1050);
  EXPECT_EQ(std::pair(unknown.width, unknown.height), std::pair(1650u, 1050u));
}

// An error from the current-monitor query leads to the primary one; a successful but empty answer
// does not, although a primary is set here too.
TEST(ResizeAndCenter, FallsBackToThePrimaryMonitorOnlyWhenTheQueryFails) {
  FakeWindow failed;
  failed.current = velmora::fail("no current");
  failed.primary = std::optional<Monitor>{monitor(0, 0, 1920, 1080, 1.0)};
  velmora::shell::resize_and_center(failed, 900, 540);
  EXPECT_EQ(failed.ops, (Ops{"logical 900x540", "current_monitor", "primary_monitor",
                             "position 510,270", "physical_size 900x540", "focus"}));

  FakeWindow none;  // the query answers "no monitor": no move, still focused
  none.primary = std::optional<Monitor>{monitor(0, 0, 1920, 1080, 1.0)};
  velmora::shell::resize_and_center(none, 900, 540);
  EXPECT_EQ(none.ops, (Ops{"logical 900x540", "current_monitor", "focus"}));

  FakeWindow both_fail;
  both_fail.current = velmora::fail("x");
  both_fail.primary = velmora::fail("y");
  // FakeWindow logs an operation before failing it, so both names still show up in the expected
  // log.
  both_fail.failing = {"logical", "focus"};  // failures inside are ignored
  velmora::shell::resize_and_center(both_fail, 900, 540);
  EXPECT_EQ(both_fail.ops, (Ops{"logical 900x540", "current_monitor", "primary_monitor", "focus"}));
}

TEST(ResizeAndCenter, ToPhysicalRoundsClampsAndMapsNanToZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(velmora::shell::to_physical(1520, 1.5), 2280);
  EXPECT_EQ(velmora::shell::to_physical(0.5, 1.0), 1);
  EXPECT_EQ(velmora::shell::to_physical(-0.5, 1.0), -1);
  EXPECT_EQ(velmora::shell::to_physical(2.4999, 1.0), 2);
  EXPECT_EQ(velmora::shell::to_physical(nan, 1.0), 0);
  EXPECT_EQ(velmora::shell::to_physical(900, nan), 0);
  EXPECT_EQ(velmora::shell::to_physical(inf, 1.0), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(velmora::shell::to_physical(-1e300, 1.0), std::numeric_limits<std::int32_t>::min());

  FakeWindow w;  // a NaN scale gives 0 × 0, placed at the centre of the monitor
  w.current = std::optional<Monitor>{monitor(0, 0, 1920, 1080, nan)};
  velmora::shell::resize_and_center(w, 900, 540);
  // Entries 0 and 1 are the logical size and the monitor query. With a 0x0 window the whole
  // monitor is slack: 1920 / 2 and 1080 / 2.
  EXPECT_EQ(w.ops[2], "position 960,540");
  EXPECT_EQ(w.ops[3], "physical_size 0x0");
}

// The two switch functions set the title last, the start stage sets it first; the placement steps
// follow in each case. The log is cleared between calls so that each comparison covers one call.
TEST(Stages, SetPropertiesInTheirOrder) {
  auto app = std::make_shared<FakeApp>();
  app->main->current = std::optional<Monitor>{monitor(0, 0, 1920, 1080, 1.0)};
  const Ops tail_main = {"logical 1520x900", "current_monitor", "position 200,90",
                         "physical_size 1520x900", "focus"};
  const Ops tail_update = {"logical 960x640", "current_monitor", "position 480,220",
                           "physical_size 960x640", "focus"};
  const Ops tail_splash = {"logical 900x540", "current_monitor", "position 510,270",
                           "physical_size 900x540", "focus"};
  // head is taken by value, so appending the shared tail changes only this copy.
  auto with = [](Ops head, const Ops& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };

  // This stays set for the whole test, so the later stages also run with a failing resizable.
  app->main->failing = {"resizable"};  // a failing change does not stop the rest
  ASSERT_TRUE(velmora::shell::switch_to_main_window(*app));
  EXPECT_EQ(app->main->ops, with({"resizable true", "on_top false", "title Velmora"}, tail_main));

  app->main->ops.clear();
  ASSERT_TRUE(velmora::shell::prepare_update_window(*app));
  EXPECT_EQ(app->main->ops,
            with({"resizable false", "on_top true", "title Velmora Update"}, tail_update));

  app->main->ops.clear();
  velmora::shell::apply_start_stage(*app, true);
  EXPECT_EQ(app->main->ops,
            with({"title Velmora Update", "resizable false", "on_top true"}, tail_update));

  app->main->ops.clear();
  velmora::shell::apply_start_stage(*app, false);
  EXPECT_EQ(app->main->ops, with({"title Velmora", "resizable false", "on_top true"}, tail_splash));
}

// Before the check only the place changes, where the splash stage at the check's end puts it.
TEST(Stages, CentreStartStageMovesOnlyTheWindow) {
  // The size field is unused here and left empty. At scale 1.5, 900x540 becomes 1350x810, which
  // leaves 605,315.
  const PlaceCase cases[] = {
      {"scale 1", monitor(0, 0, 1920, 1080, 1.0), 900, 540, "position 510,270", ""},
      {"scale 1.5", monitor(0, 0, 2560, 1440, 1.5), 900, 540, "position 605,315", ""},
      {"monitor left of the primary", monitor(-1920, 0, 1920, 1080, 1.0), 900, 540,
       "position -1410,270", ""},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<FakeApp>();
    app->main->current = std::optional<Monitor>{c.mon};
    velmora::shell::centre_start_stage(*app);
    // No size, title or focus entry may appear.
    EXPECT_EQ(app->main->ops, (Ops{"current_monitor", c.position})) << c.name;
    app->main->ops.clear();
    velmora::shell::apply_start_stage(*app, false);
    // Position is entry 5, after three properties, the logical size and the monitor query; equal
    // text means the window does not jump when the splash stage is applied.
    EXPECT_EQ(app->main->ops.at(5), c.position) << c.name;
  }
}

TEST(Stages, MissingMainWindow) {
  auto app = std::make_shared<FakeApp>();
  // window() now returns null, but app->main still exists, so its log can show that nothing
  // reached it.
  app->has_main = false;
  EXPECT_EQ(velmora::shell::switch_to_main_window(*app).error(), "main window missing");
  EXPECT_EQ(velmora::shell::prepare_update_window(*app).error(), "main window missing");
  velmora::shell::apply_start_stage(*app, true);  // silently nothing
  velmora::shell::centre_start_stage(*app);
  EXPECT_TRUE(app->main->ops.empty());
}

}  // namespace
