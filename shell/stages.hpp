#pragma once

#include <cstdint>

#include "host/host.hpp"
#include "host/placement.hpp"

namespace velmora::shell {

inline constexpr std::string_view kMainWindowMissing = "main window missing";

// Content sizes of window "main" in logical pixels, one per stage.
struct StageSize {
  double width;
  double height;
};
// The window starts in the splash stage.
inline constexpr StageSize kSplashSize{900, 540};
inline constexpr StageSize kUpdateSize{960, 640};
inline constexpr StageSize kLauncherSize{1520, 900};
// The smallest size the user may give the launcher stage. It is larger than the splash size the
// window starts with, and that is sound: a minimum limits only the user's own resizing, and only
// the launcher stage is resizable; the splash and update stages are set to their exact sizes.
inline constexpr StageSize kLauncherMinimumSize{1100, 700};

// Sets the content size, centres the window on its monitor (whole rectangle, not the work
// area) and focuses it. Failures inside are ignored.
void resize_and_center(host::Window& window, double width, double height);

// The host's one rule from logical to physical pixels.
using host::to_physical;

// The launcher stage: resizable, not on top, "Velmora", kLauncherSize.
Status switch_to_main_window(host::App& app);
// The update stage as the update screen asks for it.
Status prepare_update_window(host::App& app);
// The stage set once at the end of the start-up check; does nothing without window "main".
void apply_start_stage(host::App& app, bool update_pending);
// Before the check: window "main" to the start stage's centred place, nothing else. The window
// is built at the start stage's size, but GTK may centre it for a size it did not have yet; the
// page shows the splash's look while a slow check runs, and the end of the check must not move it.
void centre_start_stage(host::App& app);

}  // namespace velmora::shell
