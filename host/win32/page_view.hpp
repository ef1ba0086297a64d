#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/app_config.hpp"
#include "host/host.hpp"
#include "host/win32/com_handler.hpp"
#include "host/win32/failure.hpp"
#include "host/win32/ui_queue.hpp"

namespace velmora::host::win32 {

struct PageHooks {
  // A message of the page at the app's origin, with its one-shot reply.
  std::function<void(nlohmann::json, std::function<void(CommandReply)>)> message;
  // The web view cannot go on (its controller failed, or its process ended).
  std::function<void(WebViewFailure)> failed;
};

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
  void fit(const RECT& bounds);
  void set_scale(double scale);
  void focus();
  void parent_moved();
  // An event for the page's listeners: {"kind":"event","name":…,"payload":…}.
  void post_event(std::string_view name, const std::string& payload_json);
  // Removes the handlers, closes the controller and lets go of the web view.
  void close();

 private:
  void controller_ready(HRESULT hr, ICoreWebView2Controller* controller);
  Status configure();
  void serve_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  void take_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void post_json(const std::string& json);
  bool showing_app_page();

  HWND parent_;
  std::shared_ptr<const AppConfig> config_;
  std::string page_uri_;
  std::shared_ptr<Win32UiQueue> queue_;
  PageHooks hooks_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  RECT bounds_{};
  double scale_ = 1.0;
  bool closed_ = false;
  EventRegistrationToken navigation_{};
  EventRegistrationToken new_window_{};
  EventRegistrationToken resource_{};
  EventRegistrationToken message_{};
  EventRegistrationToken process_failed_{};
};

}  // namespace velmora::host::win32
