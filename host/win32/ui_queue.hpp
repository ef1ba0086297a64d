#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora::host::win32 {

// Work for the UI thread, queued from any thread (the UI thread among them) and run from the
// message loop in the order queued, never on the caller's stack. It rides on a message-only
// window of the UI thread; once closed (the loop has ended) the queue drops what it holds and
// what comes later.
class UiQueue {
 public:
  using Task = std::function<void()>;

  // Creates the message-only window; call on the UI thread.
  UiQueue();
  ~UiQueue();
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  bool valid() const { return hwnd_ != nullptr; }
  // Returns false when the task was dropped because the queue is closed.
  bool push(Task task);
  // On the UI thread; the held tasks are destroyed unrun.
  void close();
  bool on_ui_thread() const { return ::GetCurrentThreadId() == thread_; }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void run_queued();

  DWORD thread_;
  HWND hwnd_ = nullptr;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;  // a message is on its way and will run the queue
  bool closed_ = false;
};

}  // namespace velmora::host::win32
