#include "host/win32/page_view.hpp"

namespace velmora::host::win32 {
namespace {

// A renderer that exits again this soon after a reload is not recovering.
constexpr auto kRendererExitWindow = std::chrono::seconds(60);

}  // namespace

Status PageView::attach_process_watch() {
  auto process = make_handler<ICoreWebView2ProcessFailedEventHandler>(
      IID_ICoreWebView2ProcessFailedEventHandler,
      [weak = weak_from_this()](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        args->get_ProcessFailedKind(&kind);
        if (auto self = weak.lock()) self->process_failed(kind);
        return S_OK;
      });
  return web_view_call(view_->add_ProcessFailed(process.Get(), &process_failed_), "process");
}

void PageView::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The web view is closed for good: only a new one, from a new environment, shows the page.
      hooks_.browser_exited();
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      renderer_exited();
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      renderer_unresponsive();
      return;
    default:
      return;  // GPU, utility and the others: the runtime starts them again by itself
  }
}

// The runtime shows its error page in a new renderer; a reload brings the page back, once.
void PageView::renderer_exited() {
  const auto now = std::chrono::steady_clock::now();
  if (renderer_exit_ && now - *renderer_exit_ < kRendererExitWindow) {
    hooks_.failed({WebViewProblem::process_failed, "page process exited twice within a minute"});
    return;
  }
  renderer_exit_ = now;
  stall_.reset();
  log("web view: page process exited, page reloaded");
  if (view_) view_->Reload();
}

}  // namespace velmora::host::win32
