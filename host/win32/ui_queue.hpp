#pragma once

#include <windows.h>

#include <chrono>
#include <map>

#include "host/ui_queue.hpp"

namespace velmora::host::win32 {

// The UI thread's queue woken by a message to a message-only window of the UI thread. A queue
// whose window cannot be made is closed from the start: it drops every task.
class Win32UiQueue final : public UiQueue {
 public:
  // Creates the message-only window; call on the UI thread.
  Win32UiQueue();
  ~Win32UiQueue() override;

  bool valid() const { return hwnd_ != nullptr; }
  bool on_ui_thread() const { return ::GetCurrentThreadId() == thread_; }
  // Queues `task` once `delay` has passed (a timer of the queue's window); dropped unrun if the
  // queue is closed by then. On the UI thread; false when no timer could be had.
  bool push_after(std::chrono::milliseconds delay, Task task);

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void wake() override;
  void timer_elapsed(UINT_PTR id);

  DWORD thread_;
  HWND hwnd_ = nullptr;
  std::map<UINT_PTR, Task> delayed_;  // by timer id
  UINT_PTR next_timer_ = 1;
};

}  // namespace velmora::host::win32
