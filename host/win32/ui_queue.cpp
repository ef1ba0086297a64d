#include "host/win32/ui_queue.hpp"

namespace velmora::host::win32 {
namespace {

constexpr UINT kRunQueued = WM_APP + 1;
constexpr const wchar_t* kClassName = L"VelmoraUiQueue";

}  // namespace

UiQueue::UiQueue() : thread_(::GetCurrentThreadId()) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &UiQueue::procedure;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  ::RegisterClassExW(&wc);  // a second queue finds the class registered
  hwnd_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                            nullptr);
  if (hwnd_ != nullptr) ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

UiQueue::~UiQueue() {
  close();
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

bool UiQueue::push(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || hwnd_ == nullptr) return false;
    tasks_.push_back(std::move(task));
    if (scheduled_) return true;
    scheduled_ = true;
  }
  ::PostMessageW(hwnd_, kRunQueued, 0, 0);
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
    scheduled_ = false;
    if (closed_) return;
    batch.swap(tasks_);
  }
  // No lock held: a task may queue more work, which runs in a later round.
  for (auto& task : batch) task();
}

LRESULT CALLBACK UiQueue::procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunQueued) {
    if (auto* self = reinterpret_cast<UiQueue*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      self->run_queued();
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace velmora::host::win32
