#include "host/win32/page_view.hpp"

#include "host/win32/stalled_page.hpp"

namespace velmora::host::win32 {
namespace {

// Unresponsive reports come every few seconds while the page stalls; a longer gap means it
// answered in between and a later report is a new stall.
constexpr auto kStallGap = std::chrono::seconds(10);
// How long a stalled page is waited for before the user is asked to wait on or reload.
constexpr auto kStallPatience = std::chrono::seconds(30);

}  // namespace

// Reported every few seconds while the page is busy (a slow or overloaded PC): waited for, logged
// once per stall; after kStallPatience the user may reload or wait on.
void PageView::renderer_unresponsive() {
  const auto now = std::chrono::steady_clock::now();
  if (!stall_since_ || now - stall_last_ > kStallGap) {
    stall_since_ = now;
    log("web view: the page is not responding; waiting for it");
  }
  stall_last_ = now;
  if (asking_ || now - *stall_since_ < kStallPatience) return;
  asking_ = true;
  // Asked from the loop, not inside the runtime's event handler.
  queue_->push([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    const bool reload = ask_to_reload_stalled_page(self->parent_);
    self->asking_ = false;
    if (self->closed_) return;
    if (reload) {
      self->stall_since_.reset();
      if (self->view_) self->view_->Reload();
    } else {
      self->stall_since_ = std::chrono::steady_clock::now();  // the same stall, waited on anew
    }
  });
}

}  // namespace velmora::host::win32
