#include "host/gtk/ui_queue.hpp"

#include <glib.h>

namespace velmora::host::gtk {

void GtkUiQueue::wake() {
  // A source on the default context, dispatched by the loop on the UI thread. Not
  // g_main_context_invoke: that runs the work at once when the caller owns the context, or
  // can acquire it because no loop runs any more.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        (*static_cast<std::shared_ptr<GtkUiQueue>*>(self))->run_queued();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<GtkUiQueue>(shared_from_this()),
      [](gpointer self) { delete static_cast<std::shared_ptr<GtkUiQueue>*>(self); });
}

}  // namespace velmora::host::gtk
