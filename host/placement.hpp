#pragma once

#include <cstdint>

#include "host/host.hpp"

namespace velmora::host {

// Where a window of width × height physical pixels goes to sit in the middle of `monitor`: on
// the monitor's whole rectangle, not its work area, so that a taskbar does not shift it; never
// left of or above the monitor's corner (half the slack, rounded down). The one rule for the
// window's place at creation and at every stage, on every backend.
PhysicalPosition centred_on(const Monitor& monitor, std::int32_t width, std::int32_t height);

}  // namespace velmora::host
