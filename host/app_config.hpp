#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/page_assets.hpp"

namespace velmora::host {

struct WindowConfig {
  std::string label;
  std::string page;  // path of the document inside the page files
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool visible = true;
  bool focused = true;
  bool center = true;
  bool maximized = false;
  bool skip_taskbar = false;
};

// Which window operations the page may ask for its own window; everything else is refused.
struct PagePolicy {
  std::set<std::string, std::less<>> window_ops;
};

struct AppConfig {
  std::vector<WindowConfig> windows;
  PageFiles page_files;
  PagePolicy policy;
  // Development builds load the page from a local dev server instead of the embedded files.
  std::optional<std::string> dev_url;
  // Runs once on the UI thread when the page's first message reaches the host, before the setup
  // step has necessarily ended.
  std::function<void()> on_first_page_message;
  // One line "web view: …" for the update log: why the system web view cannot show the page,
  // right before the host ends the process with 1, or a trouble it recovers from (a renderer
  // reloaded, a busy page, a controller tried again). Hosts whose web view is part of the
  // system (GTK) never call it.
  std::function<void(std::string_view)> on_web_view_failure;
};

}  // namespace velmora::host
