#include "shell/compiled_config.hpp"

#include "build_info/build_info.hpp"
#include "shell/stages.hpp"
#include "update/update_log.hpp"

namespace velmora::shell {

host::AppConfig make_app_config(host::PageFiles page_files) {
  host::WindowConfig main;
  main.label = std::string(kMainWindow);
  main.page = "/index.html";
  main.title = "Velmora";
  main.width = kSplashSize.width;
  main.height = kSplashSize.height;
  main.min_width = kLauncherMinimumSize.width;
  main.min_height = kLauncherMinimumSize.height;
  main.resizable = false;
  main.decorations = false;
  main.always_on_top = true;
  main.visible = true;
  main.focused = true;
  main.center = true;
  main.maximized = false;
  main.skip_taskbar = false;

  host::AppConfig config;
  config.windows.push_back(std::move(main));
  config.page_files = page_files;
  // Beyond the read-only defaults, these operations on its own window; the host refuses the rest.
  config.policy.window_ops = {
      "start_dragging",
      "toggle_maximize",
      "maximize",
      "unmaximize",
      "minimize",
      "close",
      "hide",
      "show",
      "center",
      "set_focus",
      "set_position",
      "set_size",
      "set_title",
      "set_resizable",
      "set_always_on_top",
  };
  config.on_web_view_failure = [](std::string_view line) { update::update_log(line); };
  if (!build_info::dev_url.empty()) config.dev_url = std::string(build_info::dev_url);
  return config;
}

}  // namespace velmora::shell
