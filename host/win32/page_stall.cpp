#include "host/win32/page_view.hpp"

#include "host/win32/stalled_page.hpp"

namespace velmora::host::win32 {

// Reported every few seconds while the page is busy (a slow or overloaded PC): waited for, logged
// once per stall; after StallWatch::kPatience the user may reload or wait on.
void PageView::renderer_unresponsive() {
  const auto report = stall_.unresponsive(StallWatch::Clock::now());
  if (report == StallWatch::Report::began)
    log("web view: the page is not responding; waiting for it");
  if (report != StallWatch::Report::ask) return;
  // Asked from the loop, not inside the runtime's event handler.
  queue_->push([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    const bool reload = ask_to_reload_stalled_page(self->parent_);
    if (self->closed_) return;
    self->stall_.answered(reload, StallWatch::Clock::now());
    if (reload && self->view_) self->view_->Reload();
  });
}

}  // namespace velmora::host::win32
