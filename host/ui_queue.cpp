#include "host/ui_queue.hpp"

#include <utility>

namespace velmora::host {

bool UiQueue::push(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    if (scheduled_) return true;
    scheduled_ = true;
  }
  wake();
  return true;
}

void UiQueue::close() {
  std::deque<Task> dropped;  // destroyed after the lock is let go: captures may queue more
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(tasks_);
}

void UiQueue::run_queued() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (closed_) return;
    batch.swap(tasks_);
  }
  // No lock held: a task may queue more work, which runs in a later round.
  for (auto& task : batch) task();
}

}  // namespace velmora::host
