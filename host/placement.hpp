#pragma once

#include <cstdint>

#include "host/host.hpp"

namespace velmora::host {

// Where a window of width × height physical pixels goes to sit in the middle of `monitor`: on
// the monitor's whole rectangle, not its work area, so that a taskbar does not shift it; never
// left of or above the monitor's corner (half the slack, rounded down). The one rule for the
// window's place at creation and at every stage, on every backend.
PhysicalPosition centred_on(const Monitor& monitor, std::int32_t width, std::int32_t height);

// A window's size and place in physical pixels.
struct PhysicalRect {
  PhysicalPosition at;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Where a stage of width × height physical pixels goes on `monitor`: where the monitor's work
// area holds it (or is not known), that size, centred_on the monitor; where the work area is
// narrower or lower than the stage (a small screen at a large scale), each extent that does not
// fit is clamped to the work area and the window is centred in the work area, so that its own
// buttons stay on the screen and above the taskbar.
PhysicalRect stage_on(const Monitor& monitor, std::int32_t width, std::int32_t height);

// A minimum size the user's resizing may not go below, clamped to the work area in the same
// way (an unknown work area clamps nothing).
PhysicalSize minimum_on(const Monitor& monitor, std::int32_t width, std::int32_t height);

// The one rule from logical to physical pixels: logical × scale, rounded half away from zero,
// clamped to int32; NaN becomes 0.
std::int32_t to_physical(double logical, double scale);

// A window's extent in physical pixels by that rule, kept between 1 and 1,000,000 so that the
// system is never asked for an empty or absurd window; a product that is not finite gives 1.
std::int32_t window_extent(double logical, double scale);

}  // namespace velmora::host
