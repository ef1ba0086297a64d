#include "host/win32/page_view.hpp"

namespace velmora::host::win32 {

Status PageView::apply_settings() {
  ComPtr<ICoreWebView2Settings> settings;
  if (auto ok = web_view_call(view_->get_Settings(&settings), "settings"); !ok) return ok;
  const bool dev = config_->dev_url.has_value();
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreDevToolsEnabled(dev ? TRUE : FALSE);
  settings->put_AreDefaultContextMenusEnabled(dev ? TRUE : FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreHostObjectsAllowed(FALSE);
  // A release build is an app, not a browser: no reload keys (F5 or Ctrl+R would run the boot
  // again, in the middle of an update), no printing or find, no pinch zoom or swipe back, and
  // nothing the search field types is offered for saving.
  if (auto settings3 = query<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3))
    settings3->put_AreBrowserAcceleratorKeysEnabled(dev ? TRUE : FALSE);
  if (auto settings4 = query<ICoreWebView2Settings4>(settings.Get(), IID_ICoreWebView2Settings4)) {
    settings4->put_IsPasswordAutosaveEnabled(FALSE);
    settings4->put_IsGeneralAutofillEnabled(FALSE);
  }
  if (auto settings5 = query<ICoreWebView2Settings5>(settings.Get(), IID_ICoreWebView2Settings5))
    settings5->put_IsPinchZoomEnabled(FALSE);
  if (auto settings6 = query<ICoreWebView2Settings6>(settings.Get(), IID_ICoreWebView2Settings6))
    settings6->put_IsSwipeNavigationEnabled(FALSE);
  // The page has no drop handling: a dropped file must not navigate the window away.
  if (auto controller4 =
          query<ICoreWebView2Controller4>(controller_.Get(), IID_ICoreWebView2Controller4))
    controller4->put_AllowExternalDrop(FALSE);
  return {};
}

}  // namespace velmora::host::win32
