#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "host/app_config.hpp"
#include "host/gtk/gtk_window.hpp"

namespace velmora::host::gtk {

// Where a window's signals lead beyond the window itself.
struct WindowHooks {
  // A script message from the page in the window; the reply must be answered exactly once.
  std::function<void(const std::shared_ptr<GtkHostWindow>&, JSCValue*, WebKitScriptMessageReply*)>
      message;
  // The GTK window has been destroyed.
  std::function<void(const std::string& label)> destroyed;
};

// Creates the GTK window and its web view as `wc` describes, wires their signals (page
// messages, navigation policy, pointer tracking for move drags, no context menu), starts loading
// the page and shows the window. The signal handlers hold what they use for as long as the GTK
// objects live.
std::shared_ptr<GtkHostWindow> build_window(const WindowConfig& wc, WebKitWebContext* context,
                                            std::shared_ptr<const AppConfig> config,
                                            WindowHooks hooks);

}  // namespace velmora::host::gtk
