#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora::host::gtk {

// Work for the UI thread. Tasks are queued from any thread, the UI thread among them, and run
// by the event loop in the order queued; queueing never runs a task on the caller's stack.
// Once closed (the loop has ended) the queue drops what it holds and what comes later.
class UiQueue : public std::enable_shared_from_this<UiQueue> {
 public:
  using Task = std::function<void()>;

  // Returns false when the task was dropped because the queue is closed.
  bool push(Task task);
  // Called on the UI thread when the loop has ended.
  void close();

 private:
  void run_queued();

  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;  // a loop source is attached and will run the queue
  bool closed_ = false;
};

}  // namespace velmora::host::gtk
