#include "host/gtk/ui_queue.hpp"

#include <glib.h>

namespace velmora::host::gtk {

bool UiQueue::push(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    if (scheduled_) return true;
    scheduled_ = true;
  }
  // A source on the default context, dispatched by the loop on the UI thread. Not
  // g_main_context_invoke: that runs the work at once when the caller owns the context, or
  // can acquire it because no loop runs any more.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        (*static_cast<std::shared_ptr<UiQueue>*>(self))->run_queued();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<UiQueue>(shared_from_this()),
      [](gpointer self) { delete static_cast<std::shared_ptr<UiQueue>*>(self); });
  return true;
}

void UiQueue::close() {
  std::deque<Task> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(tasks_);
}

void UiQueue::run_queued() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    batch.swap(tasks_);
    scheduled_ = false;
  }
  // No lock held: a task may queue more work, which runs in a later round.
  for (auto& task : batch) task();
}

}  // namespace velmora::host::gtk
