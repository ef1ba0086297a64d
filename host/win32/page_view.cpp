#include "host/win32/page_view.hpp"

#include <shlwapi.h>

#include <fmt/format.h>

#include "host/page_assets.hpp"
#include "host/page_bridge.hpp"
#include "host/win32/stalled_page.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::host::win32 {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

// A string the web view allocated with CoTaskMemAlloc, as UTF-8; empty when there is none.
std::string take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = narrow(text);
  ::CoTaskMemFree(text);
  return out;
}

// "/assets/x.js" of "velmora://app/assets/x.js?v=1#top"; "/index.html" for the bare origin.
std::string page_path(std::string_view uri) {
  std::string_view rest = uri.substr(kAppOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest == "/") return "/index.html";
  return std::string(rest);
}

// The page's boot surface (#070709): what the web view shows before the page paints.
constexpr COREWEBVIEW2_COLOR kPageBackground{255, 7, 7, 9};

// Unresponsive reports come every few seconds while the page stalls; a longer gap means it
// answered in between and a later report is a new stall.
constexpr auto kStallGap = std::chrono::seconds(10);
// How long a stalled page is waited for before the user is asked to wait on or reload.
constexpr auto kStallPatience = std::chrono::seconds(30);
// A renderer that exits again this soon after a reload is not recovering.
constexpr auto kRendererExitWindow = std::chrono::seconds(60);

}  // namespace

PageView::PageView(HWND parent, std::shared_ptr<const AppConfig> config, std::string page_uri,
                   std::shared_ptr<Win32UiQueue> queue, PageHooks hooks)
    : parent_(parent),
      config_(std::move(config)),
      page_uri_(std::move(page_uri)),
      queue_(std::move(queue)),
      hooks_(std::move(hooks)) {}

PageView::~PageView() {
  close();
}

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
  if (closed_) {
    if (SUCCEEDED(hr) && controller != nullptr) controller->Close();
    return;
  }
  if (FAILED(hr) || controller == nullptr) {
    environment_.Reset();  // a later try starts from a new one
    hooks_.creation_failed(FAILED(hr) ? hr : E_POINTER);
    return;
  }
  controller_ = controller;
  // First, before anything can be drawn: the runtime's default is white.
  if (auto controller2 =
          query<ICoreWebView2Controller2>(controller_.Get(), IID_ICoreWebView2Controller2))
    controller2->put_DefaultBackgroundColor(kPageBackground);
  if (ready_) ready_();
  if (const auto ok = configure(); !ok) {
    hooks_.failed({WebViewProblem::start_failed, ok.error()});
    return;
  }
  const std::wstring uri = widen(page_uri_);
  if (const HRESULT nav = view_->Navigate(uri.c_str()); FAILED(nav))
    hooks_.failed({WebViewProblem::start_failed, "navigate: " + hresult_text(nav)});
}

Status PageView::configure() {
  const auto check = [](HRESULT hr, std::string_view what) -> Status {
    if (FAILED(hr)) return fail(fmt::format("{}: {}", what, hresult_text(hr)));
    return {};
  };
  if (auto ok = check(controller_->get_CoreWebView2(&view_), "web view"); !ok) return ok;

  ComPtr<ICoreWebView2Settings> settings;
  if (auto ok = check(view_->get_Settings(&settings), "settings"); !ok) return ok;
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

  const auto weak = weak_from_this();
  auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        auto self = weak.lock();
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        const std::string uri = take_text(raw);
        if (!self || !is_app_origin(uri, *self->config_)) args->put_Cancel(TRUE);
        return S_OK;
      });
  if (auto ok = check(view_->add_NavigationStarting(navigation.Get(), &navigation_), "navigation");
      !ok)
    return ok;
  auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);  // handled, and no window given: nothing opens
        return S_OK;
      });
  if (auto ok = check(view_->add_NewWindowRequested(new_window.Get(), &new_window_), "new window");
      !ok)
    return ok;
  auto resource = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        if (auto self = weak.lock()) self->serve_resource(args);
        return S_OK;
      });
  if (auto ok = check(view_->add_WebResourceRequested(resource.Get(), &resource_), "resources");
      !ok)
    return ok;
  const std::wstring filter = widen(std::string(kAppOrigin) + "/*");
  // The old filter call is deprecated where the runtime knows request source kinds.
  const auto view22 = query<ICoreWebView2_22>(view_.Get(), IID_ICoreWebView2_22);
  const HRESULT filtered = view22 ? view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                                        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
                                  : view_->AddWebResourceRequestedFilter(
                                        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (auto ok = check(filtered, "resource filter"); !ok) return ok;
  auto message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (auto self = weak.lock()) self->take_message(args);
        return S_OK;
      });
  if (auto ok = check(view_->add_WebMessageReceived(message.Get(), &message_), "messages"); !ok)
    return ok;
  auto process = make_handler<ICoreWebView2ProcessFailedEventHandler>(
      IID_ICoreWebView2ProcessFailedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        args->get_ProcessFailedKind(&kind);
        if (auto self = weak.lock()) self->process_failed(kind);
        return S_OK;
      });
  if (auto ok = check(view_->add_ProcessFailed(process.Get(), &process_failed_), "process"); !ok)
    return ok;

  if (auto controller3 =
          query<ICoreWebView2Controller3>(controller_.Get(), IID_ICoreWebView2Controller3)) {
    // The window follows WM_DPICHANGED itself and tells the scale (set_scale).
    controller3->put_ShouldDetectMonitorScaleChanges(FALSE);
    controller3->put_RasterizationScale(scale_);
  }
  controller_->put_Bounds(bounds_);
  controller_->put_IsVisible(visible_ ? TRUE : FALSE);
  return {};
}

void PageView::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The web view is closed for good: nothing here can bring it back.
      hooks_.failed({WebViewProblem::process_failed, "browser process exited"});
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
  stall_since_.reset();
  log("web view: page process exited, page reloaded");
  if (view_) view_->Reload();
}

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

void PageView::log(std::string_view line) const {
  if (config_->on_web_view_failure) config_->on_web_view_failure(line);
}

void PageView::serve_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request))) return;
  LPWSTR raw = nullptr;
  request->get_Uri(&raw);
  const std::string uri = take_text(raw);
  if (!uri.starts_with(std::string(kAppOrigin) + "/") && uri != kAppOrigin) return;
  const std::string path = page_path(uri);
  const PageFile* file = find_page_file(config_->page_files, path);
  auto body = file ? decompress(*file) : Result<std::string>(fail("not found"));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!body) {
    environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found",
                                            L"Content-Type: text/plain; charset=utf-8", &response);
  } else {
    ComPtr<IStream> stream;
    stream.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()),
                                      static_cast<UINT>(body->size())));
    const std::wstring headers = L"Content-Type: " + widen(content_type_for(path)) +
                                 L"\r\nContent-Length: " + std::to_wstring(body->size()) +
                                 L"\r\nCache-Control: no-store";
    environment_->CreateWebResourceResponse(stream.Get(), 200, L"OK", headers.c_str(), &response);
  }
  if (response) args->put_Response(response.Get());
}

bool PageView::showing_app_page() {
  if (!view_) return false;
  LPWSTR raw = nullptr;
  if (FAILED(view_->get_Source(&raw))) return false;
  return is_app_origin(take_text(raw), *config_);
}

void PageView::take_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  args->get_Source(&raw);
  const std::string source = take_text(raw);
  raw = nullptr;
  const HRESULT hr = args->TryGetWebMessageAsString(&raw);
  const std::string text = SUCCEEDED(hr) ? take_text(raw) : std::string();
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  // Replies find their promise by the message's id; one without an id cannot be answered.
  const auto id = message.is_object() ? message.find("id") : message.end();
  if (id == message.end() || !id->is_number_integer()) return;
  const std::int64_t number = id->get<std::int64_t>();
  auto reply = [weak = weak_from_this(), queue = queue_, number](const CommandReply& result) {
    nlohmann::json out{{"kind", "reply"}, {"id", number}, {"ok", result.has_value()}};
    if (result) {
      out["value"] = *result;  // the JSON text of the value, as the WebKit host answers
    } else {
      out["error"] = result.error();
    }
    auto send = [weak, json = out.dump()] {
      if (auto self = weak.lock()) self->post_json(json);
    };
    // Replies go out on the UI thread, where the web view lives.
    if (queue->on_ui_thread()) {
      send();
    } else {
      queue->push(std::move(send));
    }
  };
  if (!is_app_origin(source, *config_)) {
    reply(fail("origin not allowed"));
    return;
  }
  hooks_.message(std::move(message), std::move(reply));
}

void PageView::post_json(const std::string& json) {
  if (closed_ || !view_ || !showing_app_page()) return;
  const std::wstring wide = widen(json);
  view_->PostWebMessageAsJson(wide.c_str());
}

void PageView::post_event(std::string_view name, const std::string& payload_json) {
  nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return;
  post_json(
      nlohmann::json{{"kind", "event"}, {"name", name}, {"payload", std::move(payload)}}.dump());
}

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
    controller3->put_RasterizationScale(scale_);
}

void PageView::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void PageView::parent_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void PageView::close() {
  if (closed_) return;
  closed_ = true;
  if (view_) {
    // A token of 0 was never handed out: configure() stopped before that handler.
    if (navigation_.value != 0) view_->remove_NavigationStarting(navigation_);
    if (new_window_.value != 0) view_->remove_NewWindowRequested(new_window_);
    if (resource_.value != 0) view_->remove_WebResourceRequested(resource_);
    if (message_.value != 0) view_->remove_WebMessageReceived(message_);
    if (process_failed_.value != 0) view_->remove_ProcessFailed(process_failed_);
    view_.Reset();
  }
  if (controller_) {
    controller_->Close();
    controller_.Reset();
  }
  environment_.Reset();
}

}  // namespace velmora::host::win32
