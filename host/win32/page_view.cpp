/*
 * Runs the life of one web view, from asking for its controller to closing it. start() only begins
 * the creation; controller_ready() gets the result later, applies colour, settings and handlers,
 * and navigates last, so the first page load already meets all of them. Bounds, scale and
 * visibility set earlier are kept in fields and applied at that point. close() ends it for good,
 * and a closed view ignores start().
 */
#include "host/win32/page_view.hpp"

#include <fmt/format.h>

#include "host/win32/text_scale.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::host::win32 {

Status web_view_call(HRESULT hr, std::string_view what) {
  if (FAILED(hr)) return fail(fmt::format("{}: {}", what, hresult_text(hr)));
  return {};
}

PageView::PageView(HWND parent, std::shared_ptr<const AppConfig> config, std::string page_uri,
                   std::shared_ptr<Win32UiQueue> queue, PageHooks hooks)
    : parent_(parent),
      config_(std::move(config)),
      page_uri_(std::move(page_uri)),
      queue_(std::move(queue)),
      hooks_(std::move(hooks)) {}

// No weak reference can be locked any more at this point, so a handler that still fires finds no
// view.
PageView::~PageView() {
  close();
}

// May be called again with a new environment after creation_failed, as long as the view is not
// closed.
void PageView::start(const ComPtr<ICoreWebView2Environment>& environment) {
  if (closed_) return;
  environment_ = environment;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [self = weak_from_this()](HRESULT hr, ICoreWebView2Controller* controller) {
        if (auto locked = self.lock()) locked->controller_ready(hr, controller);
        return S_OK;
      });
  const HRESULT hr = environment_->CreateCoreWebView2Controller(parent_, handler.Get());
  if (FAILED(hr)) {
    environment_.Reset();
    hooks_.creation_failed(hr);
  }
}

void PageView::controller_ready(HRESULT hr, ICoreWebView2Controller* controller) {
  // close() came while the creation was under way: nobody else would own this controller, so it is
  // closed here.
  if (closed_) {
    if (SUCCEEDED(hr) && controller != nullptr) controller->Close();
    return;
  }
  if (FAILED(hr) || controller == nullptr) {
    environment_.Reset();  // a later try starts from a new one
    // E_POINTER stands in when the call reports success but brings no controller, so the hook
    // always gets a failing code.
    hooks_.creation_failed(FAILED(hr) ? hr : E_POINTER);
    return;
  }
  controller_ = controller;
  // Only this hook may be left empty; the others are called without a test and must be set.
  if (hooks_.created) hooks_.created();
  // First, before anything can be drawn: the runtime's default is white.
  if (auto controller2 =
          query<ICoreWebView2Controller2>(controller_.Get(), IID_ICoreWebView2Controller2))
    controller2->put_DefaultBackgroundColor(kPageBackground);
  // Runs before the settings and handlers, so it is called even when one of those fails
  // afterwards.
  if (ready_) ready_();
  // Each step runs only if the one before succeeded, and the first error is the one reported;
  // nothing is navigated then.
  Status ok = web_view_call(controller_->get_CoreWebView2(&view_), "web view");
  if (ok) ok = apply_settings();
  if (ok) ok = attach_handlers();
  if (!ok) {
    hooks_.failed({WebViewProblem::start_failed, ok.error()});
    return;
  }
  if (auto controller3 =
          query<ICoreWebView2Controller3>(controller_.Get(), IID_ICoreWebView2Controller3)) {
    // The window follows WM_DPICHANGED itself and tells the scale (set_scale); the rasterization
    // scale is the monitor's and the user's text size together, as the runtime defines it.
    controller3->put_ShouldDetectMonitorScaleChanges(FALSE);
    // A monitor at 144 DPI gives a scale of 1.5; with a text factor of 1.2 the page is drawn at
    // 1.8.
    controller3->put_RasterizationScale(scale_ * text_scale_factor());
  }
  controller_->put_Bounds(bounds_);
  controller_->put_IsVisible(visible_ ? TRUE : FALSE);
  const std::wstring uri = platform::win32::widen(page_uri_);
  if (const HRESULT nav = view_->Navigate(uri.c_str()); FAILED(nav))
    hooks_.failed({WebViewProblem::start_failed, "navigate: " + hresult_text(nav)});
}

Status PageView::attach_handlers() {
  for (const auto attach : {&PageView::attach_navigation, &PageView::attach_page_files,
                            &PageView::attach_messages, &PageView::attach_process_watch}) {
    // Stops at the first failure, leaving the tokens of the later handlers at 0 for close() to
    // skip.
    if (auto ok = (this->*attach)(); !ok) return ok;
  }
  return {};
}

void PageView::log(std::string_view line) const {
  if (config_->on_web_view_failure) config_->on_web_view_failure(line);
}

// The bounds are remembered even without a controller, and controller_ready() applies them.
void PageView::fit(const RECT& bounds) {
  bounds_ = bounds;
  if (controller_) controller_->put_Bounds(bounds_);
}

void PageView::set_visible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void PageView::set_scale(double scale) {
  scale_ = scale;
  if (auto controller3 =
          query<ICoreWebView2Controller3>(controller_.Get(), IID_ICoreWebView2Controller3))
    controller3->put_RasterizationScale(scale_ * text_scale_factor());
}

void PageView::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void PageView::parent_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void PageView::close() {
  if (closed_) return;
  // Set before anything is released, so that a call arriving during the teardown, or a reply still
  // queued, does nothing.
  closed_ = true;
  if (view_) {
    // A token of 0 was never handed out: attach_handlers() stopped before that handler.
    if (navigation_.value != 0) view_->remove_NavigationStarting(navigation_);
    if (new_window_.value != 0) view_->remove_NewWindowRequested(new_window_);
    if (resource_.value != 0) view_->remove_WebResourceRequested(resource_);
    if (message_.value != 0) view_->remove_WebMessageReceived(message_);
    if (process_failed_.value != 0) view_->remove_ProcessFailed(process_failed_);
    view_.Reset();
  }
  if (controller_) {
    // Dropping the reference alone is not enough while others may hold the controller; Close()
    // shuts the web view down at once.
    controller_->Close();
    controller_.Reset();
  }
  environment_.Reset();
}

}  // namespace velmora::host::win32
