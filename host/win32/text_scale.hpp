#pragma once

// Windows' "Text size" (Settings > Accessibility), which the web view's rasterization scale
// must include beside the monitor's DPI: the runtime's own tracking of it is turned off because
// the window follows WM_DPICHANGED itself.
namespace velmora::host::win32 {

// The user's text scale factor, 1.0 to 2.25; 1.0 where none is set or it cannot be read.
double text_scale_factor();

}  // namespace velmora::host::win32
