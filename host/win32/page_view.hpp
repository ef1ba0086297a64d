#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/app_config.hpp"
#include "host/host.hpp"
#include "host/win32/com_handler.hpp"
#include "host/win32/failure.hpp"
#include "host/win32/stall_watch.hpp"
#include "host/win32/ui_queue.hpp"

namespace velmora::host::win32 {

// The page's boot surface (#070709): what the web view shows before the page paints; as the
// runtime's environment variable has it too (AARRGGBB), since setting the colour by API alone
// can still leave a white flicker while a controller starts.
inline constexpr COREWEBVIEW2_COLOR kPageBackground{255, 7, 7, 9};
inline constexpr const wchar_t* kPageBackgroundVariable = L"FF070709";

struct PageHooks {
  // A message of the page at the app's origin, with its one-shot reply.
  std::function<void(nlohmann::json, std::function<void(CommandReply)>)> message;
  // The web view cannot go on (its controller failed, or its process ended).
  std::function<void(WebViewFailure)> failed;
  // Creating the controller failed with `hr`; the owner decides whether to try again from a new
  // environment (PageView::start) or to give up.
  std::function<void(HRESULT hr)> creation_failed;
  // The controller is there: the runtime's browser process serves this view.
  std::function<void()> created;
  // The browser process ended: the runtime has closed this view for good.
  std::function<void()> browser_exited;
};

// A failed call of the web view as "what: message (0x…)".
Status web_view_call(HRESULT hr, std::string_view what);

// The WebView2 controller and web view inside one window: the page files served from the
// executable, navigation kept on the app's origin, page messages in, replies and events out.
// Every call and every handler runs on the UI thread; handlers hold only a weak reference, and
// every event handler is removed before the web view is released.
class PageView : public std::enable_shared_from_this<PageView> {
 public:
  PageView(HWND parent, std::shared_ptr<const AppConfig> config, std::string page_uri,
           std::shared_ptr<Win32UiQueue> queue, PageHooks hooks);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // Asks the environment for the controller; the page loads once it is there.
  void start(const ComPtr<ICoreWebView2Environment>& environment);
  // Runs once the controller's child window exists (the window keeps its own children above).
  void on_controller_ready(std::function<void()> ready) { ready_ = std::move(ready); }
  void fit(const RECT& bounds);
  // Hidden while the window is minimised: the runtime then stops rendering.
  void set_visible(bool visible);
  // The monitor's scale (DPI / 96); the user's text size is read anew each time.
  void set_scale(double scale);
  void focus();
  void parent_moved();
  // An event for the page's listeners: {"kind":"event","name":…,"payload":…}.
  void post_event(std::string_view name, const std::string& payload_json);
  // Removes the handlers, closes the controller and lets go of the web view.
  void close();

 private:
  void controller_ready(HRESULT hr, ICoreWebView2Controller* controller);
  // page_settings.cpp: what the page may do in the web view (keys, menus, zoom, drops).
  Status apply_settings();
  // Each idea registers its own handlers, in this order.
  Status attach_handlers();
  Status attach_navigation();     // page_navigation.cpp
  Status attach_page_files();     // page_files.cpp
  Status attach_messages();       // page_messages.cpp
  Status attach_process_watch();  // page_recovery.cpp
  // An event handler that hands the event's arguments to `member` while this view exists.
  template <class Handler, class Args>
  ComPtr<Handler> forward_to(const IID& iid, void (PageView::*member)(Args*)) {
    return make_handler<Handler>(iid,
                                 [weak = weak_from_this(), member](ICoreWebView2*, Args* args) {
                                   if (auto self = weak.lock()) ((*self).*member)(args);
                                   return S_OK;
                                 });
  }
  void serve_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  void take_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void post_json(const std::string& json);
  bool showing_app_page();
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void renderer_exited();
  void renderer_unresponsive();  // page_stall.cpp
  void log(std::string_view line) const;

  HWND parent_;
  std::shared_ptr<const AppConfig> config_;
  std::string page_uri_;
  std::shared_ptr<Win32UiQueue> queue_;
  PageHooks hooks_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::function<void()> ready_;
  RECT bounds_{};
  double scale_ = 1.0;
  bool visible_ = true;
  bool closed_ = false;
  // The last renderer exit, and the stall the page may be in.
  std::optional<std::chrono::steady_clock::time_point> renderer_exit_;
  StallWatch stall_;
  EventRegistrationToken navigation_{};
  EventRegistrationToken new_window_{};
  EventRegistrationToken resource_{};
  EventRegistrationToken message_{};
  EventRegistrationToken process_failed_{};
};

}  // namespace velmora::host::win32
