#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora::host {

// Work for the UI thread. Tasks are queued from any thread, the UI thread among them, and run
// by the event loop in the order queued; queueing never runs a task on the caller's stack.
// Once closed (the loop has ended) the queue drops what it holds and what comes later. The
// bookkeeping is the same for every backend; a backend only gives the wake-up that makes its
// loop call run_queued().
class UiQueue {
 public:
  using Task = std::function<void()>;

  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;
  virtual ~UiQueue() = default;

  // Returns false when the task was dropped because the queue is closed.
  bool push(Task task);
  // Queues `fn` to run with `owner` on the UI thread, if the owner still exists then.
  template <class Owner>
  bool push_for(std::weak_ptr<Owner> owner, std::function<void(Owner&)> fn) {
    return push([owner = std::move(owner), fn = std::move(fn)] {
      if (auto locked = owner.lock()) fn(*locked);
    });
  }
  // Called on the UI thread when the loop has ended; the held tasks are destroyed unrun.
  void close();

 protected:
  UiQueue() = default;
  // Runs what is queued; called by the backend's loop on the UI thread after wake().
  void run_queued();

 private:
  // Has the loop call run_queued() once, later, on the UI thread. Called without the lock, once
  // for each batch of tasks.
  virtual void wake() = 0;

  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;  // a wake-up is on its way and will run the queue
  bool closed_ = false;
};

}  // namespace velmora::host
