#pragma once

#include <windows.h>

// The DPI calls of Windows 8.1 and 10, looked up at run time: imported by name, they would stop
// an older Windows in its loader with a box about a missing entry point, before the launcher
// could say which Windows it needs (the version check runs first, so on a supported system
// both are always there).
namespace velmora::host::win32 {

// GetDpiForWindow; 0 where the system lacks it or the window is gone.
UINT dpi_for_window(HWND hwnd);
// GetDpiForMonitor's effective DPI; 96 where the system lacks it or the call fails.
UINT dpi_for_monitor(HMONITOR monitor);

}  // namespace velmora::host::win32
