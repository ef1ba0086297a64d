// A stand-in for the WebView2 runtime, as WebView2Loader.dll beside velmora.exe, for the tests
// under Wine (where the real runtime does not run). Test code only; it never ships.
//
// It records what the host asks (environment options, controller, settings, bounds, filters,
// navigation, messages to the page) as JSON lines on a loopback TCP connection to the test (port
// in VELMORA_STANDIN_PORT), and plays the page's part on the test's command lines: it requests
// page files, navigates, opens windows, sends page messages, raises ProcessFailed of any kind,
// and presses keys in the web view.
//
// It behaves as the documented runtime does on its own: the controller's child window covers its
// bounds, takes the mouse, is hidden while IsVisible is FALSE and paints DefaultBackgroundColor
// (white until set; the page itself is never drawn); after a renderer exit the page is gone until
// Reload or Navigate; browser accelerator keys (F5, Ctrl+R) reload while enabled; controller
// creation fails with the HRESULT the test names, the first N times. The test's settings for the
// process come as the channel's first line.
//
// It is as strict as the real runtime where the host could come to rely on a difference:
// completion handlers and events arrive later through the UI thread's message queue, never
// inside the call that caused them; calls from another thread fail with RPC_E_WRONG_THREAD;
// every event token must be removed before the web view is released; and it counts its live
// objects, so that the test can see the host's references balance. Breaches are recorded as
// "violation" lines.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview2_stubs.hpp"

namespace {

using nlohmann::json;

// Channel and UI-thread queue ---------------------------------------------------------------

constexpr UINT kCommand = WM_APP + 7;
// For both messages the LPARAM is a heap pointer whose ownership travels with the message:
// queue_procedure takes it back and deletes it.
constexpr UINT kTask = WM_APP + 8;

// The thread that made the first environment call. The thread checks compare against it, so it is
// set before any object can be handed to the host.
DWORD g_ui_thread = 0;
// Message-only window owned by the UI thread. Null means that the process is not set up yet; the
// first environment call creates the window and then connects the channel.
HWND g_queue = nullptr;
SOCKET g_socket = INVALID_SOCKET;
// Held for a whole line, so that a violation recorded on a wrong thread cannot land in the middle
// of a line the UI thread is sending.
std::mutex g_send_mutex;
// Atomic because the host may drop its last reference to an object on any thread. Object's
// constructor counts up, its Release counts down.
std::atomic<int> g_live{0};
// Shared by the handler lists of all events, so a token given out for one event is unknown to
// another. It starts at 1, which leaves 0 as a value that was never handed out.
std::int64_t g_next_token = 1;
// From the test's first line: controller creation fails with this HRESULT so many times.
HRESULT g_controller_failure = S_OK;
// Counted down by CreateCoreWebView2Controller for each creation it lets fail; at 0 creations
// succeed.
int g_controller_failures_left = 0;
// From the test's first line: how long the browser process stays after its last controller
// closed, and a browser process of other options already running on the profile.
DWORD g_browser_lingers_ms = 0;
// A controller's first DefaultBackgroundColor: white, or what WEBVIEW2_DEFAULT_BACKGROUND_COLOR
// said as the environment was made (AARRGGBB in hex, opaque or fully transparent only).
COREWEBVIEW2_COLOR g_initial_background{255, 255, 255, 255};
// Holds the settings of that other browser process until the first environment call writes them to
// the folder's file and sets this back to null, so it is played once.
json g_running_browser;

// A length of -1 makes the count include the closing zero, so the string gets n - 1 characters:
// "ab" gives n = 3 and a string of 2. The second call writes the zero over the string's own
// terminator. Null and empty text both give an empty string.
std::string utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Counts as utf8() does, with the closing zero in n but not in the string's size. The text goes in
// as a C string, so it ends at the first zero character.
std::wstring wide(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  return out;
}

// COM's convention for strings handed out: the caller owns the copy and frees it with
// CoTaskMemFree, which is why neither new nor a pointer into a member will do. The copy takes size
// + 1 characters, the terminator included. Null when the allocation fails.
LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

// Sends one JSON line to the test from whichever thread calls. Before the channel is connected, or
// once sending fails, the line is dropped without an error, so recording does not change what the
// host sees.
void record(json line) {
  const std::string text = line.dump() + "\n";
  std::lock_guard lock(g_send_mutex);
  if (g_socket == INVALID_SOCKET) return;
  std::size_t sent = 0;
  // send may accept part of the text, so the rest is offered again from where it stopped: with 100
  // bytes to send and 60 taken, the next call starts at byte 60.
  while (sent < text.size()) {
    const int n = ::send(g_socket, text.data() + sent, static_cast<int>(text.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void violation(const std::string& text) {
  record({{"ev", "violation"}, {"text", text}});
}

// Both answers and records: a call from another thread leaves a "wrong thread" violation naming
// the method, and the caller is expected to give up.
bool on_ui_thread(const char* method) {
  if (::GetCurrentThreadId() == g_ui_thread) return true;
  violation(std::string("wrong thread: ") + method);
  return false;
}
// Returns from the enclosing function, so it fits only functions that return HRESULT. Put it
// before the first side effect; a refused call then changes nothing and leaves no line but the
// violation.
#define UI_THREAD_ONLY(name) \
  if (!on_ui_thread(name)) return RPC_E_WRONG_THREAD

// Runs `task` later from the UI thread's message loop.
void later(std::function<void()> task) {
  ::PostMessageW(g_queue, kTask, 0,
                 reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// COM objects ---------------------------------------------------------------------------------

template <class Base>
class Object : public Base {
 public:
  // Keeps the addresses of the interface ids, not copies, so the ids passed must outlive the
  // object. The SDK's IID constants, which the derived classes pass, last as long as the process.
  template <class... Iids>
  explicit Object(const Iids&... iids) : iids_{&iids...} {
    ++g_live;
  }
  // Release deletes through this class; being virtual, the destructor lets the derived one run
  // too, and WebView and Controller do their final checks and clean-up there.
  virtual ~Object() = default;

  // One pointer answers for every id in the list, because each later version of a WebView2
  // interface extends the one before it. List an id only when Base really implements that version.
  // An unknown id sets the output to null, and a known one hands the caller a reference of its
  // own.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids_) known = known || IsEqualIID(riid, *iid);
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Base*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      // Deleting first lets the destructor's own lines, and the "live" lines of members released
      // with it, come before this object's: a web view that is last to go with its settings
      // reports 1 for the settings, then 0 for itself. After the delete only the local count and
      // the global are touched, no member.
      delete this;
      record({{"ev", "live"}, {"objects", --g_live}});
    }
    return left;
  }

 private:
  std::vector<const IID*> iids_;
  // Starts at 1, the reference of whoever wrote new. Ref's explicit constructor adopts that one
  // without adding another.
  std::atomic<ULONG> refs_{1};
};

// Owns one reference to a COM object, or nothing. The explicit constructor takes over a reference
// that exists already, as after new; held() adds one, for a pointer the host still owns. Mixing
// them up either leaks the object or releases it once too often.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* adopt) : p(adopt) {}
  Ref(const Ref& o) : p(o.p) {
    if (p) p->AddRef();
  }
  Ref& operator=(const Ref& o) {
    // The new reference is taken before the old one is released. In the other order, assigning a
    // Ref to one that holds the same last reference would destroy the object before it was counted
    // again.
    if (o.p) o.p->AddRef();
    if (p) p->Release();
    p = o.p;
    return *this;
  }
  ~Ref() {
    if (p) p->Release();
  }
  // For borrowed pointers, such as the handlers and responses that the host passes in and may
  // release as soon as the call returns.
  static Ref held(T* q) {
    if (q) q->AddRef();
    return Ref(q);
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
};

// Event handlers the host added, by token.
template <class Handler>
class Handlers {
 public:
  // The host's handler is kept by a counted reference until its token is removed or the list is
  // destroyed. A refused call, from the wrong thread or with a null argument, uses up no token and
  // records no "add".
  HRESULT add(const char* name, Handler* handler, EventRegistrationToken* token) {
    UI_THREAD_ONLY(name);
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = g_next_token++;
    map_[token->value] = Ref<Handler>::held(handler);
    record({{"ev", "add"}, {"event", name}});
    return S_OK;
  }
  HRESULT remove(const char* name, EventRegistrationToken token) {
    UI_THREAD_ONLY(name);
    // A token not in this list, removed twice or given out for another event, is recorded as a
    // violation. The call still goes on to its "remove" line and S_OK, so the test learns of it
    // from the channel and not from the host's error handling.
    if (map_.erase(token.value) == 0) violation(std::string("unknown token removed: ") + name);
    record({{"ev", "remove"}, {"event", name}});
    return S_OK;
  }
  template <class... Args>
  void fire(Args... args) {
    // A copy: a handler may remove itself while it runs.
    auto copy = map_;
    // The copy holds references too, so a handler that removes itself is not destroyed while it
    // runs, and one removed by an earlier handler is still called in this round. Tokens grow and
    // the map is sorted by them, so handlers run in the order they were added. Their results are
    // not looked at.
    for (auto& [token, handler] : copy) handler->Invoke(args...);
  }
  std::size_t size() const { return map_.size(); }

 private:
  std::map<std::int64_t, Ref<Handler>> map_;
};

// Every put_ method goes through set(), which reports the change under a short name; those names
// are what the test sees, so renaming one changes the channel's format.
class Settings final : public Object<StubICoreWebView2Settings6> {
 public:
  Settings()
      : Object(IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3,
               IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5, IID_ICoreWebView2Settings6) {
  }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return set("script", v); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override {
    return set("web_message", v);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
    return set("dialogs", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set("status_bar", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("dev_tools", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return set("context_menus", v);
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override {
    return set("host_objects", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set("zoom", v); }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override {
    return set("error_page", v);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return set("accelerator_keys", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL v) override {
    return set("password_autosave", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL v) override {
    return set("autofill", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL v) override { return set("pinch_zoom", v); }
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL v) override {
    return set("swipe_navigation", v);
  }
  // The runtime's defaults for what the stand-in acts on.
  bool accelerator_keys = true;

 private:
  HRESULT set(const char* name, BOOL v) {
    UI_THREAD_ONLY(name);
    // The one setting that is stored, as WebView::key asks for it; the others are recorded and
    // forgotten. The std::string makes this a comparison of text and not of pointers.
    if (std::string(name) == "accelerator_keys") accelerator_keys = v != FALSE;
    record({{"ev", "setting"}, {"name", name}, {"value", v != FALSE}});
    return S_OK;
  }
};

// Holds what the host answered to a page request, with the body already read out of the host's
// stream. WebView::request reads the fields back and reports them.
class Response final : public Object<StubICoreWebView2WebResourceResponse> {
 public:
  Response(int status, std::string reason, std::string headers, std::string body)
      : Object(IID_ICoreWebView2WebResourceResponse),
        status(status),
        reason(std::move(reason)),
        headers(std::move(headers)),
        body(std::move(body)) {}
  int status;
  std::string reason;
  std::string headers;
  std::string body;
};

class Request final : public Object<StubICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri)
      : Object(IID_ICoreWebView2WebResourceRequest), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    UI_THREAD_ONLY("Request.get_Uri");
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    UI_THREAD_ONLY("Request.get_Method");
    *method = co_string(L"GET");
    return S_OK;
  }

 private:
  std::wstring uri_;
};

// Arguments of one page request. WebView::request creates them, the host's handler reads the
// request and sets a response, and the response is read back once the handlers have returned.
class ResourceArgs final : public Object<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri)
      : Object(IID_ICoreWebView2WebResourceRequestedEventArgs),
        request_(new Request(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    UI_THREAD_ONLY("get_Request");
    // A COM getter hands out a reference that the caller releases, so one is added here for the
    // host; request_ keeps its own.
    request_->AddRef();
    *out = request_.p;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    UI_THREAD_ONLY("put_Response");
    // Counted, so the response survives the host releasing its own pointer before the handler
    // returns. A later call replaces the earlier response.
    response_ = Ref<ICoreWebView2WebResourceResponse>::held(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) override {
    *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  // Null when no handler set a response. The pointer stays owned by these arguments, so use it
  // while they live.
  Response* response() const { return dynamic_cast<Response*>(response_.p); }

 private:
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
};

class NavigationArgs final : public Object<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri)
      : Object(IID_ICoreWebView2NavigationStartingEventArgs), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    UI_THREAD_ONLY("NavigationStarting.get_Uri");
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override {
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
    *v = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    UI_THREAD_ONLY("put_Cancel");
    cancel = v;
    return S_OK;
  }
  // All handlers of one navigation share these arguments, so the value left by the last handler
  // that sets it decides. WebView::start_navigation reads it after they have run.
  BOOL cancel = FALSE;

 private:
  std::wstring uri_;
};

class NewWindowArgs final : public Object<StubICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri)
      : Object(IID_ICoreWebView2NewWindowRequestedEventArgs), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    UI_THREAD_ONLY("put_Handled");
    handled = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    *v = handled;
    return S_OK;
  }
  // Notes only that the host offered a web view of its own; the pointer is not kept and no window
  // is opened. The test reads the flag as "given".
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    given_window = true;
    return S_OK;
  }
  BOOL handled = FALSE;
  bool given_window = false;

 private:
  std::wstring uri_;
};

class MessageArgs final : public Object<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text)
      : Object(IID_ICoreWebView2WebMessageReceivedEventArgs),
        source_(std::move(source)),
        text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    UI_THREAD_ONLY("WebMessage.get_Source");
    *uri = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    UI_THREAD_ONLY("TryGetWebMessageAsString");
    *text = co_string(text_);
    return S_OK;
  }

 private:
  std::wstring source_;
  std::wstring text_;
};

class ProcessFailedArgs final : public Object<StubICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Object(IID_ICoreWebView2ProcessFailedEventArgs), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// The browser process crashed: every web view is closed for good, every environment dead.
void browser_gone();

// Has two sides. The host calls the COM methods, which record the call and keep filters, handlers
// and the source; the test's commands call the plain methods below, which raise the matching
// events and report what the host's handlers answered. Both sides run on the UI thread and share
// page_gone_ and source_. The controller holds one reference and the host may hold more, so the
// object can outlive its controller's Close.
class WebView final : public Object<StubICoreWebView2_22> {
 public:
  WebView()
      : Object(IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3, IID_ICoreWebView2_4,
               IID_ICoreWebView2_5, IID_ICoreWebView2_6, IID_ICoreWebView2_7, IID_ICoreWebView2_8,
               IID_ICoreWebView2_9, IID_ICoreWebView2_10, IID_ICoreWebView2_11,
               IID_ICoreWebView2_12, IID_ICoreWebView2_13, IID_ICoreWebView2_14,
               IID_ICoreWebView2_15, IID_ICoreWebView2_16, IID_ICoreWebView2_17,
               IID_ICoreWebView2_18, IID_ICoreWebView2_19, IID_ICoreWebView2_20,
               IID_ICoreWebView2_21, IID_ICoreWebView2_22),
        settings_(new Settings()) {}
  ~WebView() override {
    // Runs when the last reference goes, the controller's or the host's. The handler lists are
    // still intact here, as members are destroyed after this body, so the sizes show which tokens
    // the host did not remove.
    const std::size_t left = navigation_.size() + new_window_.size() + resource_.size() +
                             message_.size() + process_failed_.size();
    if (left != 0)
      violation("web view released with " + std::to_string(left) + " event handlers left");
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    UI_THREAD_ONLY("get_Settings");
    settings_->AddRef();
    *out = settings_.p;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    UI_THREAD_ONLY("get_Source");
    *uri = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    UI_THREAD_ONLY("Navigate");
    // Written before the navigation starts, so the test sees the host's request first and its
    // outcome, the "navigation" line, after it.
    record({{"ev", "navigate"}, {"uri", utf8(uri)}});
    start_navigation(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    UI_THREAD_ONLY("Reload");
    reload("host");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation_.add("NavigationStarting", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
    return navigation_.remove("NavigationStarting", t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window_.add("NewWindowRequested", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return new_window_.remove("NewWindowRequested", t);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    return resource_.add("WebResourceRequested", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return resource_.remove("WebResourceRequested", t);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return message_.add("WebMessageReceived", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
    return message_.remove("WebMessageReceived", t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return process_failed_.add("ProcessFailed", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override {
    return process_failed_.remove("ProcessFailed", t);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    UI_THREAD_ONLY("AddWebResourceRequestedFilter");
    // Both filter calls feed the same list that request() matches against. The "call" field tells
    // the test which of the two the host used.
    filters_.push_back(uri);
    record({{"ev", "filter"},
            {"uri", utf8(uri)},
            {"context", static_cast<int>(context)},
            {"call", "deprecated"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    UI_THREAD_ONLY("AddWebResourceRequestedFilterWithRequestSourceKinds");
    filters_.push_back(uri);
    record({{"ev", "filter"},
            {"uri", utf8(uri)},
            {"context", static_cast<int>(context)},
            {"call", "source-kinds"},
            {"kinds", static_cast<std::uint32_t>(kinds)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
    UI_THREAD_ONLY("PostWebMessageAsJson");
    if (page_gone_) return S_OK;  // no page to hear it
    // Parsing with exceptions off keeps text that is not JSON from throwing out through a COM
    // method.
    record({{"ev", "to-page"}, {"json", json::parse(utf8(text), nullptr, false)}});
    return S_OK;
  }

  // The page's part, on the test's commands (UI thread, from the message loop).
  void start_navigation(const std::wstring& uri) {
    Ref<NavigationArgs> args(new NavigationArgs(uri));
    navigation_.fire(static_cast<ICoreWebView2*>(this),
                     static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.p));
    // Read once the handlers have run. A cancelled navigation leaves source_ and page_gone_ as
    // they were: if the renderer has exited and the host cancels the reload, the page stays gone
    // and a later reload uses the old address.
    const bool cancelled = args->cancel != FALSE;
    if (!cancelled) {
      source_ = uri;
      page_gone_ = false;
    }
    record({{"ev", "navigation"}, {"uri", utf8(uri.c_str())}, {"cancelled", cancelled}});
  }
  // The page loads again from its source and its boot runs anew ("host": the host's Reload;
  // "key": a browser accelerator key in the page).
  void reload(const char* by) {
    record({{"ev", "reload"}, {"by", by}});
    // Goes through the same event as a first navigation, so the host can cancel a reload too, and
    // one that goes through brings back a page lost to a renderer exit.
    start_navigation(source_);
  }
  // A key pressed in the page: F5 and Ctrl+R reload while browser accelerator keys are on.
  void key(UINT vk, bool ctrl) {
    // A letter key's virtual code is its capital letter, so 'R' stands for the key itself. R
    // without Ctrl does not reload; F5 does with or without it.
    const bool reload_key = vk == VK_F5 || (ctrl && vk == 'R');
    const bool acted = reload_key && settings_->accelerator_keys && !page_gone_;
    record({{"ev", "key"}, {"vk", vk}, {"ctrl", ctrl}, {"acted", acted}});
    if (acted) reload("key");
  }
  // Plays a page's request. The host's handlers are asked only when a filter matches; otherwise
  // the line reports "filtered" as false and has no status.
  void request(const std::wstring& uri) {
    bool matched = false;
    for (const auto& filter : filters_) {
      // A star counts as a wildcard only as the last character: "abc*" matches "abc" and "abcdef",
      // "abc" matches just itself, and "*" alone has an empty stem that every address starts with.
      const bool wildcard = !filter.empty() && filter.back() == L'*';
      const std::wstring stem = wildcard ? filter.substr(0, filter.size() - 1) : filter;
      matched = matched || (wildcard ? uri.starts_with(stem) : uri == stem);
    }
    json line{{"ev", "response"}, {"uri", utf8(uri.c_str())}, {"filtered", matched}};
    if (matched) {
      Ref<ResourceArgs> args(new ResourceArgs(uri));
      resource_.fire(static_cast<ICoreWebView2*>(this),
                     static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.p));
      // When no handler set a response, the line goes out without status, headers, size and body,
      // which is how the test tells "asked but not answered" from an answer.
      if (Response* r = args->response()) {
        line["status"] = r->status;
        line["headers"] = r->headers;
        line["size"] = r->body.size();
        // In hex because a body may be any bytes, and a JSON string has to be valid UTF-8.
        line["body_hex"] = hex(r->body);
      }
    }
    record(line);
  }
  void new_window(const std::wstring& uri) {
    Ref<NewWindowArgs> args(new NewWindowArgs(uri));
    new_window_.fire(static_cast<ICoreWebView2*>(this),
                     static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.p));
    // Reports what the handlers decided. Nothing is opened either way; "handled" as false means
    // that the host left the window to the runtime.
    record(
        {{"ev", "new-window"}, {"handled", args->handled != FALSE}, {"given", args->given_window}});
  }
  void message(const std::wstring& source, const std::wstring& text) {
    if (page_gone_) {
      // The renderer that ran the page has gone: the runtime's error page sends nothing.
      record({{"ev", "page-gone"}});
      return;
    }
    Ref<MessageArgs> args(new MessageArgs(source, text));
    message_.fire(static_cast<ICoreWebView2*>(this),
                  static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.p));
  }
  void process_failed(int kind) {
    // The main frame's renderer exited: the runtime shows its error page until Reload or
    // Navigate. Unresponsive, GPU, utility and the others leave the page as it is.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) page_gone_ = true;
    // The page is marked gone before the handlers run, so a host that calls Reload inside its
    // handler clears the mark again through start_navigation. Marked afterwards, the reloaded page
    // would count as gone.
    Ref<ProcessFailedArgs> args(
        new ProcessFailedArgs(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind)));
    process_failed_.fire(static_cast<ICoreWebView2*>(this),
                         static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.p));
    // Put on the queue so that the host's ProcessFailed handlers have returned before the
    // controller's window is destroyed and the environments are marked dead.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) later(browser_gone);
  }
  const std::wstring& source() const { return source_; }

 private:
  static std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so that bytes from 0x80 up do not become negative indexes. The byte 0x3c gives 3
    // and 12, written as "3c".
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }

  Ref<Settings> settings_;
  // True from a renderer exit until a navigation that is not cancelled. Meanwhile messages in both
  // directions and reload keys have no effect.
  bool page_gone_ = false;
  std::wstring source_ = L"about:blank";
  std::vector<std::wstring> filters_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
};

// The one web view of this process, while its controller is open; the test's commands go to it.
WebView* g_view = nullptr;

constexpr const wchar_t* kViewClass = L"VelmoraStandInView";
// Carries Ctrl in the LPARAM. WM_KEYDOWN asks the keyboard state instead, which a message sent by
// the test would not change.
constexpr UINT kKey = WM_APP + 9;

// The web view's own child window: it takes the mouse over the page and paints the controller's
// default background colour, as the runtime's does before any content (the page is not drawn).
LRESULT CALLBACK view_procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // Claims the whole child window as client area, so the mouse over it stays with the web view;
    // hit_at() reports such points as "web view".
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_ERASEBKGND:
      // Says the background is erased, as WM_PAINT fills the whole client area itself; erasing
      // first would only add flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(hwnd, &ps);
      // The colour is kept in the window's user data as a COLORREF, written by create_view_window
      // and put_DefaultBackgroundColor. Alpha has no place in it, so a transparent colour is
      // painted with its RGB values.
      HBRUSH brush =
          ::CreateSolidBrush(static_cast<COLORREF>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
      RECT r{};
      ::GetClientRect(hwnd, &r);
      ::FillRect(dc, &r, brush);
      ::DeleteObject(brush);
      ::EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_KEYDOWN:
      if (g_view != nullptr) g_view->key(static_cast<UINT>(wp), ::GetKeyState(VK_CONTROL) < 0);
      return 0;
    case kKey:
      if (g_view != nullptr) g_view->key(static_cast<UINT>(wp), lp != 0);
      return 0;
    default:
      return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
}

HWND create_view_window(HWND parent) {
  // Registered on the first call; later controllers reuse the class, and a failed registration is
  // not tried again.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = view_procedure;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kViewClass;
    return ::RegisterClassExW(&wc) != 0;
  }();
  // A null result does not stop the controller: it tests child_ before using it and goes on
  // recording the host's calls.
  if (!registered) return nullptr;
  // Visible from the start, as a new controller is; white until the host sets a colour.
  HWND child = ::CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                 0, 0, parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (child != nullptr)
    ::SetWindowLongPtrW(
        child, GWLP_USERDATA,
        RGB(g_initial_background.R, g_initial_background.G, g_initial_background.B));
  return child;
}

void browser_controller_opened();
void browser_controller_closed();

class Controller;
// The open controller, for the test's questions about its child window.
Controller* g_controller = nullptr;

// Ties one web view to its child window in the host's window and to the count of open controllers.
// It is counted in when constructed and out once, by Close, by the destructor or by the browser
// process going away, whichever comes first; open_ keeps that to a single time. While open, it is
// what g_view and g_controller point at, and those hold no reference.
class Controller final : public Object<StubICoreWebView2Controller4> {
 public:
  explicit Controller(HWND parent)
      : Object(IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2,
               IID_ICoreWebView2Controller3, IID_ICoreWebView2Controller4),
        parent_(parent),
        view_(new WebView()),
        child_(create_view_window(parent)) {
    // The newest controller takes over the test's commands. The clean-up elsewhere clears these
    // pointers only if they still name this controller, so releasing an old one late does not cut
    // off its successor.
    g_view = view_.p;
    g_controller = this;
    browser_controller_opened();
  }
  ~Controller() override {
    if (g_view == view_.p) g_view = nullptr;
    if (g_controller == this) g_controller = nullptr;
    destroy_child();
    // For a host that releases the controller without calling Close. After Close or a browser
    // crash open_ is false and nothing is counted twice.
    if (open_) browser_controller_closed();
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    UI_THREAD_ONLY("get_CoreWebView2");
    if (!view_) return E_FAIL;  // closed
    view_->AddRef();
    *out = view_.p;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    UI_THREAD_ONLY("put_Bounds");
    // Sent as position and size: a rectangle from left 10 to right 210 is reported with a width of
    // 200. The same conversion is needed for MoveWindow below.
    record({{"ev", "bounds"},
            {"left", r.left},
            {"top", r.top},
            {"width", r.right - r.left},
            {"height", r.bottom - r.top}});
    bounds_ = r;
    if (child_ != nullptr)
      ::MoveWindow(child_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    UI_THREAD_ONLY("get_Bounds");
    *out = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    UI_THREAD_ONLY("put_IsVisible");
    record({{"ev", "visible"}, {"value", v != FALSE}});
    visible_ = v;
    // SW_SHOWNA shows the child without activating it, so making the web view visible does not
    // move the activation away from the window that has it.
    if (child_ != nullptr) ::ShowWindow(child_, v ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
    UI_THREAD_ONLY("get_IsVisible");
    *out = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    UI_THREAD_ONLY("put_DefaultBackgroundColor");
    record({{"ev", "background"}, {"r", c.R}, {"g", c.G}, {"b", c.B}, {"a", c.A}});
    background_ = c;
    // The window procedure paints from the user data, so that is changed first and the repaint
    // asked for after it. background_ keeps the full colour with its alpha for the getter.
    if (child_ != nullptr) {
      ::SetWindowLongPtrW(child_, GWLP_USERDATA, RGB(c.R, c.G, c.B));
      ::InvalidateRect(child_, nullptr, TRUE);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override {
    UI_THREAD_ONLY("get_DefaultBackgroundColor");
    *out = background_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override {
    UI_THREAD_ONLY("put_RasterizationScale");
    // Refused before it is recorded or stored, so the former scale stays in force.
    if (scale <= 0) return E_INVALIDARG;
    record({{"ev", "rasterization"}, {"scale", scale}});
    rasterization_ = scale;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* out) override {
    UI_THREAD_ONLY("get_RasterizationScale");
    *out = rasterization_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL v) override {
    UI_THREAD_ONLY("put_ShouldDetectMonitorScaleChanges");
    record({{"ev", "detect-scale"}, {"value", v != FALSE}});
    detect_scale_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* out) override {
    UI_THREAD_ONLY("get_ShouldDetectMonitorScaleChanges");
    *out = detect_scale_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* out) override {
    *out = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL v) override {
    UI_THREAD_ONLY("put_AllowExternalDrop");
    // Recorded as a "setting" like those of the Settings object, although the interface has it on
    // the controller, so the test can check them together.
    record({{"ev", "setting"}, {"name", "external_drop"}, {"value", v != FALSE}});
    allow_drop_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* out) override {
    *out = allow_drop_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    UI_THREAD_ONLY("MoveFocus");
    record({{"ev", "focus"}, {"reason", static_cast<int>(reason)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    UI_THREAD_ONLY("NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
    *out = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    UI_THREAD_ONLY("Close");
    record({{"ev", "close"}});
    // Both pointers are cleared before view_ is reset: the reset may destroy the web view, and a
    // command arriving later would then follow a dangling pointer. If the host still holds the web
    // view, it lives on but gets no more commands.
    if (g_view == view_.p) g_view = nullptr;
    if (g_controller == this) g_controller = nullptr;
    view_.reset();
    destroy_child();
    // Repeated calls are harmless to the count, as the flag is already false the second time; the
    // window handle and view_ are null by then.
    if (open_) browser_controller_closed();
    open_ = false;
    return S_OK;
  }
  HWND parent() const { return parent_; }
  HWND child() const { return child_; }
  // Closed by the runtime: its window gone, its web view no longer the page.
  void browser_gone() {
    if (g_view == view_.p) g_view = nullptr;
    if (g_controller == this) g_controller = nullptr;
    destroy_child();
    open_ = false;
  }

 private:
  void destroy_child() {
    // Windows destroys child windows with their parent, so the handle may already be stale if the
    // host's window went first; IsWindow covers that.
    if (child_ != nullptr && ::IsWindow(child_)) ::DestroyWindow(child_);
    child_ = nullptr;
  }

  HWND parent_;
  Ref<WebView> view_;
  HWND child_;
  RECT bounds_{};
  BOOL visible_ = TRUE;
  COREWEBVIEW2_COLOR background_ = g_initial_background;
  bool open_ = true;
  // The runtime's defaults: the scale of the monitor, tracked by the runtime itself.
  double rasterization_ = 1.0;
  BOOL detect_scale_ = TRUE;
  BOOL allow_drop_ = TRUE;
};

// The browser process ------------------------------------------------------------------------
//
// As the runtime documents it: the browser process serves every environment of one user data
// folder and ends some time after its last web view closed (it outlives the host process that
// way); only then does each environment raise BrowserProcessExited. While it runs, an
// environment with other options on that folder is refused with ERROR_INVALID_STATE. What runs
// on a folder is kept in a file there, so that the next process (the new version after an
// update) meets it: the options it serves and until when it lives.

class Environment;
// Plain pointers without references: an environment adds itself when constructed and takes itself
// out when destroyed, so the list does not keep one alive.
std::vector<Environment*> g_environments;
// Folder of the last environment that was accepted; the controllers' opening and closing is
// written to the file there.
std::wstring g_user_data;
json g_options;  // this process's environment options, as options_record() has them
// Counts for the whole process. When it falls to 0 the browser process begins to end; while it is
// above 0 a new environment is not checked against the folder's file.
int g_open_controllers = 0;
// Raised when a controller opens, when the last one closes and when the browser process crashes. A
// delayed exit remembers the value it was started with and does nothing if it has changed since.
int g_browser_generation = 0;

std::int64_t unix_ms() {
  FILETIME ft{};
  ::GetSystemTimeAsFileTime(&ft);
  // FILETIME counts steps of 100 ns from 1601. Dividing by 10000 gives milliseconds, and
  // 11644473600000 is the number of them between 1601 and 1970, so the start of 1970 comes out as
  // 0.
  const std::int64_t t = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return t / 10000 - 11644473600000LL;
}

std::wstring browser_file(const std::wstring& user_data) {
  return user_data + L"\\standin-browser-process.json";
}

// Gives null when there is no file to open and a discarded value when the text is not JSON.
// Neither is an object, which is what the caller checks. At most 8192 bytes are read; a longer
// record would be cut off and fail to parse.
json read_browser_file(const std::wstring& user_data) {
  HANDLE f = ::CreateFileW(browser_file(user_data).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return nullptr;
  std::string text(8192, '\0');
  DWORD n = 0;
  ::ReadFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  ::CloseHandle(f);
  text.resize(n);
  return json::parse(text, nullptr, false);
}

void write_browser_file(const std::wstring& user_data, const json& options, std::int64_t until) {
  ::CreateDirectoryW(user_data.c_str(), nullptr);
  // "until" is in Unix milliseconds, which another process can compare with its own clock; a tick
  // count or a steady clock would be less plain to share. The file is replaced as a whole. If it
  // cannot be opened, the record is left out.
  const std::string text = json{{"options", options}, {"until", until}}.dump();
  HANDLE f = ::CreateFileW(browser_file(user_data).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  ::CloseHandle(f);
}

// A browser process with other options than `options` still runs on `user_data`.
bool refused_by_running_browser(const std::wstring& user_data, const json& options) {
  const json running = read_browser_file(user_data);
  if (!running.is_object()) return false;
  // Both conditions are needed: an expired record refuses nothing, and a running browser with
  // equal options is shared. With "until" at 5000 and the time at 4000, other options are refused;
  // from 5000 on they are accepted.
  return running.value("until", std::int64_t{0}) > unix_ms() && running["options"] != options;
}

void fire_browser_exited();

void browser_controller_opened() {
  ++g_open_controllers;
  ++g_browser_generation;  // a browser process about to end goes on serving this one
  // The largest value stands for "no end yet"; browser_controller_closed replaces it with a real
  // time.
  write_browser_file(g_user_data, g_options, std::numeric_limits<std::int64_t>::max());
}

void browser_controller_closed() {
  if (--g_open_controllers > 0) return;
  // Traced: the first controller opens (1) and closes (2), and the exit is set up with 2. If
  // another opens within the wait the value becomes 3, the delayed task finds 2 out of date and no
  // exit is raised.
  const int generation = ++g_browser_generation;
  const DWORD lingers = g_browser_lingers_ms;
  write_browser_file(g_user_data, g_options, unix_ms() + lingers);
  record({{"ev", "browser-ending"}, {"lingers_ms", lingers}});
  // The wait has a thread of its own so that the UI thread's message loop keeps running. The
  // comparison is done in the queued task, back on the UI thread, where the generation is changed,
  // so it needs no lock.
  std::thread([generation, lingers] {
    ::Sleep(lingers);
    later([generation] {
      if (generation == g_browser_generation) fire_browser_exited();
    });
  }).detach();
}

class BrowserExitedArgs final : public Object<StubICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  BrowserExitedArgs() : Object(IID_ICoreWebView2BrowserProcessExitedEventArgs) {}
  HRESULT STDMETHODCALLTYPE
  get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    *kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    *id = 4242;
    return S_OK;
  }
};

// Window the host last asked a controller for. It is kept after the controller closes or fails to
// be created, so the "window" command can still be answered then.
HWND g_parent = nullptr;

// Turns the host's options into the line reported to the test. What remains of that line after the
// per-call fields are erased also serves as the identity of the browser process, so a field added
// here takes part in the decision to refuse an environment.
json options_record(ICoreWebView2EnvironmentOptions* options) {
  json out{{"ev", "environment"}};
  if (options == nullptr) return out;
  LPWSTR target = nullptr;
  if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&target))) out["target"] = utf8(target);
  ::CoTaskMemFree(target);
  ICoreWebView2EnvironmentOptions4* four = nullptr;
  json schemes = json::array();
  // Custom schemes came with the fourth version of the options interface. An options object
  // without it is reported with an empty list.
  if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                        reinterpret_cast<void**>(&four)))) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    if (SUCCEEDED(four->GetCustomSchemeRegistrations(&count, &list))) {
      // The list hands over a reference to each registration and the array itself: every entry is
      // released in the loop and the array is freed after it. Skipping either would leave the
      // host's objects with counts that do not balance.
      for (UINT32 i = 0; i < count; ++i) {
        json scheme;
        LPWSTR name = nullptr;
        list[i]->get_SchemeName(&name);
        scheme["name"] = utf8(name);
        ::CoTaskMemFree(name);
        BOOL secure = FALSE, authority = FALSE;
        list[i]->get_TreatAsSecure(&secure);
        list[i]->get_HasAuthorityComponent(&authority);
        scheme["secure"] = secure != FALSE;
        scheme["authority"] = authority != FALSE;
        UINT32 n = 0;
        LPWSTR* origins = nullptr;
        json names = json::array();
        // The origins have two levels to free, each string and then the array that held them.
        if (SUCCEEDED(list[i]->GetAllowedOrigins(&n, &origins))) {
          for (UINT32 j = 0; j < n; ++j) {
            names.push_back(utf8(origins[j]));
            ::CoTaskMemFree(origins[j]);
          }
          ::CoTaskMemFree(origins);
        }
        scheme["origins"] = names;
        list[i]->Release();
        schemes.push_back(scheme);
      }
      ::CoTaskMemFree(list);
    }
    four->Release();
  }
  out["schemes"] = schemes;
  return out;
}

class Environment final : public Object<StubICoreWebView2Environment5> {
 public:
  Environment()
      : Object(IID_ICoreWebView2Environment, IID_ICoreWebView2Environment2,
               IID_ICoreWebView2Environment3, IID_ICoreWebView2Environment4,
               IID_ICoreWebView2Environment5) {
    g_environments.push_back(this);
  }
  ~Environment() override { std::erase(g_environments, this); }
  HRESULT STDMETHODCALLTYPE
  add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                           EventRegistrationToken* token) override {
    return exited_.add("BrowserProcessExited", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
    return exited_.remove("BrowserProcessExited", token);
  }
  // The arguments are created afresh for each environment and released when the handlers have
  // returned, unless a handler kept a reference.
  void browser_exited() {
    Ref<BrowserExitedArgs> args(new BrowserExitedArgs());
    exited_.fire(static_cast<ICoreWebView2Environment*>(this),
                 static_cast<ICoreWebView2BrowserProcessExitedEventArgs*>(args.p));
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    UI_THREAD_ONLY("CreateCoreWebView2Controller");
    if (handler == nullptr || !::IsWindow(parent)) return E_INVALIDARG;
    // Noted before the outcomes are told apart, so the test can ask about the host's window even
    // when the creation fails.
    g_parent = parent;
    if (dead) {
      // Its browser process is gone: only a new environment starts another.
      record({{"ev", "create-controller"}, {"fails", true}, {"dead", true}});
      auto held = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::held(handler);
      later([held] { held->Invoke(E_ABORT, nullptr); });
      return S_OK;
    }
    // With "times" at 2, the first two creations fail with the HRESULT the test named and the
    // third succeeds. Attempts on a dead environment return earlier and do not use up the count.
    const bool fails = g_controller_failures_left > 0;
    record({{"ev", "create-controller"}, {"fails", fails}});
    // The reference is copied into the queued task, because the host may release its handler as
    // soon as this call returns. It goes when the task is deleted.
    auto held = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::held(handler);
    if (fails) {
      --g_controller_failures_left;
      later([held] { held->Invoke(g_controller_failure, nullptr); });
      return S_OK;
    }
    later([held, parent] {
      // Made only when the task runs, so no web view exists until the call has returned. The local
      // reference ends with the task: a host that does not add its own inside the handler sees the
      // controller destroyed right after it.
      Ref<Controller> controller(new Controller(parent));
      const COREWEBVIEW2_COLOR c = g_initial_background;
      record({{"ev", "controller"}, {"background", {c.R, c.G, c.B, c.A}}});
      held->Invoke(S_OK, controller.p);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    UI_THREAD_ONLY("CreateWebResourceResponse");
    if (out == nullptr) return E_POINTER;
    // The stream is read to its end inside the call, from its current position, so the response
    // does not depend on what the host does with the stream afterwards. A failing or empty read
    // ends the loop; no stream at all means an empty body.
    std::string body;
    if (content != nullptr) {
      char buffer[65536];
      ULONG n = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &n)) && n > 0) body.append(buffer, n);
    }
    *out = new Response(status, utf8(reason), utf8(headers), std::move(body));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    *out = co_string(L"131.0.2903.40");
    return S_OK;
  }

  // Set by browser_gone() and not cleared again: the host has to create a new environment to get
  // another controller.
  bool dead = false;

 private:
  Handlers<ICoreWebView2BrowserProcessExitedEventHandler> exited_;
};

void browser_gone() {
  record({{"ev", "browser-gone"}});
  // Order matters: the controller is closed and the count zeroed first, the new generation cancels
  // an exit still waiting, and the environments are dead before their handlers hear of the exit. A
  // handler that asks its old environment for a controller is therefore told of the failure.
  if (g_controller != nullptr) g_controller->browser_gone();
  g_open_controllers = 0;
  ++g_browser_generation;
  for (Environment* environment : g_environments) environment->dead = true;
  fire_browser_exited();
}

void fire_browser_exited() {
  record({{"ev", "browser-exited"}, {"handlers", g_environments.size()}});
  // A handler may release its environment, which takes it out of g_environments; looping over the
  // copy keeps the iteration valid. The added reference holds the environment until its own
  // handlers have returned.
  const std::vector<Environment*> copy = g_environments;
  for (Environment* environment : copy) {
    environment->AddRef();
    environment->browser_exited();
    environment->Release();
  }
}

json rect_json(const RECT& r) {
  return {{"x", r.left}, {"y", r.top}, {"width", r.right - r.left}, {"height", r.bottom - r.top}};
}

// What the mouse meets at a screen point: the window WindowFromPoint finds, and its hit-test
// answer; HTTRANSPARENT hands the point to the window below in the same thread, the parent.
json hit_at(HWND parent, POINT p) {
  HWND w = ::WindowFromPoint(p);
  // WM_NCHITTEST takes screen coordinates packed into two 16-bit halves, so the point goes in as
  // it is, without conversion to the window's own coordinates.
  const LPARAM at = MAKELPARAM(p.x, p.y);
  LRESULT hit = w != nullptr ? ::SendMessageW(w, WM_NCHITTEST, 0, at) : HTNOWHERE;
  HWND answered = w;
  // Climbs while windows answer HTTRANSPARENT and stops at the host's window even if that answers
  // the same. "hit" is thus the final answer, while "window" below names the one found first.
  while (hit == HTTRANSPARENT && answered != nullptr && answered != parent) {
    answered = ::GetParent(answered);
    hit = answered != nullptr ? ::SendMessageW(answered, WM_NCHITTEST, 0, at) : HTNOWHERE;
  }
  // The order of the tests counts: the web view's window is itself a descendant of the host's, so
  // it has to be recognised before the general "host child".
  const char* who = w == parent                                             ? "parent"
                    : g_controller != nullptr && w == g_controller->child() ? "web view"
                    : w != nullptr && ::GetAncestor(w, GA_ROOT) == parent   ? "host child"
                                                                            : "other";
  return {{"window", who}, {"hit", hit}};
}

// The window of this thread that the host made first, while the environment is being created.
HWND first_top_level() {
  HWND found = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM out) -> BOOL {
        // Returning TRUE goes on to the next window, FALSE ends the search with this one. Hidden
        // windows are passed over; if the thread has no visible one, the result stays null and the
        // environment line has no "window".
        if (!::IsWindowVisible(w)) return TRUE;
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The test's commands, on the UI thread.
void command(const std::string& line) {
  // A line that is not a JSON object is ignored without an answer.
  const json c = json::parse(line, nullptr, false);
  if (!c.is_object()) return;
  const std::string op = c.value("op", "");
  // Answered ahead of the check for an open web view, since the host's window can be asked about
  // before, between and after controllers.
  if (op == "window") {
    HWND w = g_parent;
    RECT r{}, client{};
    ::GetWindowRect(w, &r);
    ::GetClientRect(w, &client);
    const LONG_PTR style = ::GetWindowLongPtrW(w, GWL_STYLE);
    const LONG_PTR ex = ::GetWindowLongPtrW(w, GWL_EXSTYLE);
    const LPARAM left_edge = MAKELPARAM(r.left + 1, (r.top + r.bottom) / 2);
    const LPARAM middle = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    // Sent straight to the host's window procedure, so the minimum size is what the host itself
    // fills in; a host that leaves the structure alone shows up as 0.
    MINMAXINFO mmi{};
    ::SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    HMONITOR monitor = ::MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ::GetMonitorInfoW(monitor, &info);
    wchar_t title[256] = {};
    ::GetWindowTextW(w, title, 256);
    // Two pixels inside each edge and corner, and the middle.
    const LONG in = 2;
    const LONG cx = (r.left + r.right) / 2;
    const LONG cy = (r.top + r.bottom) / 2;
    const std::pair<const char*, POINT> points[] = {
        {"left", {r.left + in, cy}},
        {"right", {r.right - 1 - in, cy}},
        {"top", {cx, r.top + in}},
        {"bottom", {cx, r.bottom - 1 - in}},
        {"top_left", {r.left + in, r.top + in}},
        {"top_right", {r.right - 1 - in, r.top + in}},
        {"bottom_left", {r.left + in, r.bottom - 1 - in}},
        {"bottom_right", {r.right - 1 - in, r.bottom - 1 - in}},
        {"middle", {cx, cy}},
    };
    json hits = json::object();
    for (const auto& [name, p] : points) hits[name] = hit_at(w, p);
    json view = nullptr;
    // "view" stays null without an open controller or when its child window could not be made;
    // otherwise it is the child's place on the screen, to compare with the host's window.
    if (g_controller != nullptr && g_controller->child() != nullptr) {
      RECT vr{};
      ::GetWindowRect(g_controller->child(), &vr);
      view = rect_json(vr);
      view["visible"] = ::IsWindowVisible(g_controller->child()) != FALSE;
    }
    record(
        {{"ev", "window"},
         {"hits", hits},
         {"view", view},
         {"swapped_buttons", ::GetSystemMetrics(SM_SWAPBUTTON) != 0},
         {"exists", ::IsWindow(w) != FALSE},
         {"x", r.left},
         {"y", r.top},
         {"width", r.right - r.left},
         {"height", r.bottom - r.top},
         {"client_width", client.right},
         {"client_height", client.bottom},
         {"topmost", (ex & WS_EX_TOPMOST) != 0},
         {"visible", ::IsWindowVisible(w) != FALSE},
         {"zoomed", ::IsZoomed(w) != FALSE},
         {"iconic", ::IsIconic(w) != FALSE},
         {"maximize_box", (style & WS_MAXIMIZEBOX) != 0},
         {"thick_frame", (style & WS_THICKFRAME) != 0},
         {"hit_left_edge", ::SendMessageW(w, WM_NCHITTEST, 0, left_edge)},
         {"hit_middle", ::SendMessageW(w, WM_NCHITTEST, 0, middle)},
         {"min_track", {mmi.ptMinTrackSize.x, mmi.ptMinTrackSize.y}},
         {"dpi", ::GetDpiForWindow(w)},
         {"title", utf8(title)},
         {"monitor",
          {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom}},
         {"work", {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom}}});
    return;
  }
  // The commands from here on need a page. The reply names the command, so a test waiting for its
  // outcome learns that nothing will come.
  if (g_view == nullptr) {
    record({{"ev", "no-view"}, {"op", op}});
    return;
  }
  if (op == "request") g_view->request(wide(c.value("uri", "")));
  if (op == "navigate") g_view->start_navigation(wide(c.value("uri", "")));
  if (op == "new-window") g_view->new_window(wide(c.value("uri", "")));
  if (op == "message")
    g_view->message(c.contains("source") ? wide(c.value("source", "")) : g_view->source(),
                    wide(c.value("text", "")));
  if (op == "process-failed") g_view->process_failed(c.value("kind", 0));
  // Sent through the child window, so the key takes the same way through view_procedure as a real
  // one. SendMessageW returns after it has been handled.
  if (op == "key" && g_controller != nullptr && g_controller->child() != nullptr)
    ::SendMessageW(g_controller->child(), kKey, c.value("vk", 0), c.value("ctrl", false) ? 1 : 0);
}

LRESULT CALLBACK queue_procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kTask) {
    // Takes back the ownership given up in later(), so the function and the references it captured
    // are freed once it has run. The command text below is handled in the same way.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
    (*task)();
    return 0;
  }
  if (msg == kCommand) {
    std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lp));
    command(*line);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// Connects to the test and hands its command lines to the UI thread's queue.
bool connect_channel() {
  wchar_t port[16] = {};
  // The variable is how the test is found; without it the channel fails and the host's first
  // environment call returns an error.
  if (::GetEnvironmentVariableW(L"VELMORA_STANDIN_PORT", port, 16) == 0) return false;
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(_wtoi(port)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return false;
  }
  // Set once the connection stands; from here on record() sends instead of dropping its lines.
  g_socket = s;
  // The test's settings for this process come first, before the host may ask anything.
  std::string pending;
  char buffer[4096];
  // Blocks the host's thread until the first line is complete, so the settings are in force before
  // the environment is looked at. The test therefore has to send that line without waiting for the
  // host to speak first.
  while (pending.find('\n') == std::string::npos) {
    const int n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t first_end = pending.find('\n');
  const json settings = json::parse(pending.substr(0, first_end), nullptr, false);
  // What arrived after the settings may already hold commands. It is kept and handed to the reader
  // thread, which would otherwise miss them.
  pending.erase(0, first_end + 1);
  if (settings.is_object() && settings.contains("controller_failure")) {
    const json& f = settings["controller_failure"];
    // Read as unsigned, since failure codes have the top bit set: 0x80004005 is 2147500037, too
    // large for a signed 32-bit number, and the cast turns it back into the HRESULT.
    g_controller_failure = static_cast<HRESULT>(f.value("hr", 0u));
    g_controller_failures_left = f.value("times", 0);
  }
  if (settings.is_object()) {
    g_browser_lingers_ms = settings.value("browser_lingers_ms", 0u);
    if (settings.contains("running_browser")) g_running_browser = settings["running_browser"];
  }
  HWND queue = g_queue;
  // This thread only receives and posts; commands run on the UI thread when its message loop gets
  // to them, in the order they were sent. It ends when the test closes the connection.
  std::thread([s, queue, pending]() mutable {
    char buffer[4096];
    // Commands that came along with the settings are posted before the first recv, which might
    // otherwise wait for data while they lie here.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      ::PostMessageW(queue, kCommand, 0,
                     reinterpret_cast<LPARAM>(new std::string(pending.substr(0, end))));
      pending.erase(0, end + 1);
    }
    for (;;) {
      const int n = ::recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
      // TCP keeps no line boundaries: from "a\nb\nc" the lines a and b are posted, and c waits in
      // pending until its newline arrives.
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        ::PostMessageW(queue, kCommand, 0,
                       reinterpret_cast<LPARAM>(new std::string(pending.substr(0, end))));
        pending.erase(0, end + 1);
      }
    }
  }).detach();
  return true;
}

}  // namespace

// The installed runtime's version: the SDK's target, or what the test names (with a channel
// name after it, as the documented runtime reports a preview channel).
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (version == nullptr) return E_POINTER;
  wchar_t named[64] = {};
  const bool given = ::GetEnvironmentVariableW(L"VELMORA_STANDIN_RUNTIME_VERSION", named, 64) > 0;
  *version = co_string(given ? named : L"131.0.2903.40");
  return S_OK;
}

namespace {

// The four numbers of "131.0.2903.40" (a channel name after them is not compared).
bool version_parts(PCWSTR text, unsigned long (&parts)[4]) {
  if (text == nullptr) return false;
  const wchar_t* at = text;
  for (int i = 0; i < 4; ++i) {
    wchar_t* end = nullptr;
    // wcstoul would accept leading spaces and signs, so the digit is checked first. This also
    // refuses an empty part, as in "131..2903.40".
    if (*at < L'0' || *at > L'9') return false;
    parts[i] = std::wcstoul(at, &end, 10);
    at = end;
    // Steps over the dot after each of the first three numbers. "131.0" is refused here, as the
    // text ends where a dot is due.
    if (i < 3 && *at++ != L'.') return false;
  }
  // Only the end or a space may follow the fourth number: "131.0.2903.40 beta" is accepted, a
  // fifth number is not.
  return *at == L'\0' || *at == L' ';
}

}  // namespace

// -1, 0 or 1 as the first version is older than, the same as or newer than the second.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CompareBrowserVersions(PCWSTR first, PCWSTR second, int* result) {
  if (result == nullptr) return E_POINTER;
  unsigned long a[4] = {};
  unsigned long b[4] = {};
  if (!version_parts(first, a) || !version_parts(second, b)) return E_INVALIDARG;
  *result = 0;
  // Compares as numbers and stops at the first part that differs: 131.0.2903.9 is older than
  // 131.0.2903.40, though as text it would sort after it.
  for (int i = 0; i < 4 && *result == 0; ++i) *result = a[i] < b[i] ? -1 : a[i] > b[i] ? 1 : 0;
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  // The first call fixes its thread as the UI thread. That thread has to run a message loop, as
  // completions and commands reach it through the window made here. The window must exist before
  // the channel connects, because the reader thread posts to it from the start.
  if (g_queue == nullptr) {
    g_ui_thread = ::GetCurrentThreadId();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = queue_procedure;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmoraStandInQueue";
    ::RegisterClassExW(&wc);
    g_queue = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
    if (!connect_channel()) return HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
  }
  UI_THREAD_ONLY("CreateCoreWebView2EnvironmentWithOptions");
  json line = options_record(options);
  // Shows the test whether the host's window was already visible, and where, when it asked for the
  // environment.
  if (HWND first = first_top_level()) {
    RECT r{};
    ::GetWindowRect(first, &r);
    line["window"] = rect_json(r);
  }
  line["browser_folder"] = browser_folder ? json(utf8(browser_folder)) : json(nullptr);
  line["user_data"] = user_data ? json(utf8(user_data)) : json(nullptr);
  wchar_t colour[32] = {};
  if (::GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", colour, 32) > 0) {
    line["background_variable"] = utf8(colour);
    // The prefix is taken off so that the length test below counts only the colour's eight digits.
    const std::wstring hex = colour[0] == L'0' && (colour[1] == L'x' || colour[1] == L'X')
                                 ? std::wstring(colour + 2)
                                 : std::wstring(colour);
    wchar_t* end = nullptr;
    const unsigned long argb = std::wcstoul(hex.c_str(), &end, 16);
    const BYTE alpha = static_cast<BYTE>(argb >> 24);
    // "FF102030" gives alpha 255, red 16, green 32 and blue 48. "80102030" is half transparent and
    // "102030" lacks the alpha; both are passed over and the former colour stays.
    if (hex.size() == 8 && end != nullptr && *end == L'\0' && (alpha == 0 || alpha == 255))
      g_initial_background = {alpha, static_cast<BYTE>(argb >> 16), static_cast<BYTE>(argb >> 8),
                              static_cast<BYTE>(argb)};
  }
  // Leaves what the browser process was started with, the target version and the schemes. The
  // erased fields may differ between calls, and compared along with the rest they would make equal
  // options look different.
  json served = line;
  for (const char* key : {"ev", "window", "browser_folder", "user_data", "background_variable"})
    served.erase(key);
  const std::wstring folder = user_data ? user_data : L"";
  // Written just before the check below, so it can refuse this very call. The options recorded
  // differ from whatever the host asks, and the refusals last until "for_ms" has passed.
  if (g_running_browser.is_object()) {
    // Another version's browser process, started with other options, still serving the folder.
    write_browser_file(folder, {{"other", true}},
                       unix_ms() + g_running_browser.value("for_ms", std::int64_t{0}));
    g_running_browser = nullptr;
  }
  // With a controller open, the record in the folder is this process's own and has no end, so it
  // is not consulted. After the last close it is: changed options are then refused until the
  // lingering time is over.
  const bool refused = g_open_controllers == 0 && refused_by_running_browser(folder, served);
  line["refused"] = refused;
  record(line);
  auto held = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::held(handler);
  if (refused) {
    later([held] { held->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr); });
    return S_OK;
  }
  // Stored only for an accepted environment, as controllers write their record to this folder with
  // these options; a refused one must not change where that goes.
  g_user_data = folder;
  g_options = served;
  later([held] {
    // Created within the task and held just for the length of the call, so the host has to add a
    // reference in its handler to keep the environment.
    Ref<Environment> environment(new Environment());
    held->Invoke(S_OK, environment.p);
  });
  return S_OK;
}
