#pragma once

#include <windows.h>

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

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void wake() override;

  DWORD thread_;
  HWND hwnd_ = nullptr;
};

}  // namespace velmora::host::win32
