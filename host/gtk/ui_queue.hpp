#pragma once

#include <memory>

#include "host/ui_queue.hpp"

namespace velmora::host::gtk {

// The UI thread's queue woken by an idle source on GLib's default context.
class GtkUiQueue final : public UiQueue, public std::enable_shared_from_this<GtkUiQueue> {
 private:
  void wake() override;
};

}  // namespace velmora::host::gtk
