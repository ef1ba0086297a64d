#include "shell/stages.hpp"

#include <optional>

#include "host/placement.hpp"
#include "shell/compiled_config.hpp"

namespace velmora::shell {

namespace {

std::optional<host::Monitor> find_monitor(host::Window& window) {
  auto current = window.current_monitor();
  if (current) return *current;
  auto primary = window.primary_monitor();
  if (primary) return *primary;
  return std::nullopt;
}

struct Physical {
  std::int32_t width;
  std::int32_t height;
};

// Moves the window to where a window of this logical size sits centred in the work area; returns
// its physical size, or nothing without a monitor.
std::optional<Physical> move_to_centre(host::Window& window, double width, double height) {
  const auto monitor = find_monitor(window);
  if (!monitor) return std::nullopt;
  const double s = monitor->scale_factor;
  const std::int32_t w = host::to_physical(width, s);
  const std::int32_t h = host::to_physical(height, s);
  // Clamped to the monitor's work area where that is smaller than the stage.
  const host::PhysicalRect place = host::stage_on(*monitor, w, h);
  (void)window.set_physical_position(place.at.x, place.at.y);
  return Physical{place.width, place.height};
}

}  // namespace

void resize_and_center(host::Window& window, double width, double height) {
  (void)window.set_logical_size(width, height);
  if (const auto size = move_to_centre(window, width, height))
    (void)window.set_physical_size(size->width, size->height);
  (void)window.set_focus();
}

void centre_start_stage(host::App& app) {
  if (const auto window = app.window(kMainWindow))
    (void)move_to_centre(*window, kSplashSize.width, kSplashSize.height);
}

namespace {

// The order the page's stage changes use: resizable, on top, title, then size and place.
Status change_stage(host::App& app, bool resizable, bool on_top, std::string_view title,
                    StageSize size) {
  const auto window = app.window(kMainWindow);
  if (!window) return fail(std::string(kMainWindowMissing));
  (void)window->set_resizable(resizable);
  (void)window->set_always_on_top(on_top);
  (void)window->set_title(title);
  resize_and_center(*window, size.width, size.height);
  return {};
}

}  // namespace

Status switch_to_main_window(host::App& app) {
  return change_stage(app, true, false, "Velmora", kLauncherSize);
}

Status prepare_update_window(host::App& app) {
  return change_stage(app, false, true, "Velmora Update", kUpdateSize);
}

void apply_start_stage(host::App& app, bool update_pending) {
  const auto window = app.window(kMainWindow);
  if (!window) return;
  (void)window->set_title(update_pending ? "Velmora Update" : "Velmora");
  (void)window->set_resizable(false);
  (void)window->set_always_on_top(true);
  const StageSize size = update_pending ? kUpdateSize : kSplashSize;
  resize_and_center(*window, size.width, size.height);
}

}  // namespace velmora::shell
