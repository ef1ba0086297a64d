/*
 * Runs tasks on the UI thread through window messages: wake() posts a message, and the window
 * procedure answers it with run_queued(). Delayed tasks wait in a map under their timer's id; when
 * WM_TIMER arrives, the task moves to the ordinary queue. Both paths need the creating thread to
 * pump messages.
 */
#include "host/win32/ui_queue.hpp"

namespace velmora::host::win32 {
namespace {

constexpr UINT kRunQueued = WM_APP + 1;
constexpr const wchar_t* kClassName = L"VelmoraUiQueue";

}  // namespace

Win32UiQueue::Win32UiQueue() : thread_(::GetCurrentThreadId()) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &Win32UiQueue::procedure;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  ::RegisterClassExW(&wc);  // a second queue finds the class registered
  hwnd_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                            nullptr);
  if (hwnd_ == nullptr) {
    close();  // nothing could ever run the tasks
    return;
  }
  ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32UiQueue::~Win32UiQueue() {
  close();
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

void Win32UiQueue::wake() {
  ::PostMessageW(hwnd_, kRunQueued, 0, 0);
}

bool Win32UiQueue::push_after(std::chrono::milliseconds delay, Task task) {
  if (hwnd_ == nullptr) return false;
  const UINT_PTR id = next_timer_++;
  if (::SetTimer(hwnd_, id, static_cast<UINT>(delay.count()), nullptr) == 0) return false;
  // WM_TIMER comes only through this thread's message loop, so even a 0 ms timer cannot fire
  // before its task is stored.
  delayed_.emplace(id, std::move(task));
  return true;
}

void Win32UiQueue::timer_elapsed(UINT_PTR id) {
  ::KillTimer(hwnd_, id);  // once
  // A WM_TIMER still queued after KillTimer finds no entry and does nothing.
  if (auto node = delayed_.extract(id)) push(std::move(node.mapped()));
}

LRESULT CALLBACK Win32UiQueue::procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null for messages sent while the window is being created.
  auto* self = reinterpret_cast<Win32UiQueue*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == kRunQueued) {
    if (self != nullptr) self->run_queued();
    return 0;
  }
  if (msg == WM_TIMER) {
    if (self != nullptr) self->timer_elapsed(wp);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace velmora::host::win32
