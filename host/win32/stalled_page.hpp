#pragma once

#include <windows.h>

namespace velmora::host::win32 {

// Asks the user, in German, whether to reload a page that has not responded for a while or to
// go on waiting; true for reload. Modal to `owner`, on the UI thread.
bool ask_to_reload_stalled_page(HWND owner);

}  // namespace velmora::host::win32
