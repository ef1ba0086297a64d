#pragma once

#include <windows.h>

namespace velmora::host::win32 {

// Windows 11 draws a 1-pixel border around every window, light unless told otherwise, and the
// system parts of the frame follow the light or dark theme: both are made to match the dark
// page. Where the system has neither attribute (Windows 10 before 20H1, Wine) the calls fail
// harmlessly and the window looks as it did.
void match_frame_to_page(HWND hwnd);

}  // namespace velmora::host::win32
