/*
 * Registers the two handlers that keep the web view on the app's origin: one cancels a navigation
 * that leads elsewhere, the other swallows requests for a new window. Their tokens stay in the
 * view so that close() can remove them.
 */
#include "host/win32/page_view.hpp"

#include "host/page_bridge.hpp"
#include "host/win32/co_text.hpp"

namespace velmora::host::win32 {

// Navigation stays on the app's origin, and nothing opens a second window.
Status PageView::attach_navigation() {
  auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [weak = weak_from_this()](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        auto self = weak.lock();
        CoText uri;
        args->get_Uri(uri.out());
        // A view that is already gone cancels too: with no config left to check against, the
        // navigation is refused.
        if (!self || !is_app_origin(utf8(uri), *self->config_)) args->put_Cancel(TRUE);
        return S_OK;
      });
  if (auto ok = web_view_call(view_->add_NavigationStarting(navigation.Get(), &navigation_),
                              "navigation");
      !ok)
    return ok;
  // Needs nothing of the view, so it captures no reference to it.
  auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);  // handled, and no window given: nothing opens
        return S_OK;
      });
  return web_view_call(view_->add_NewWindowRequested(new_window.Get(), &new_window_), "new window");
}

}  // namespace velmora::host::win32
