// A stand-in for the WebView2 runtime, as WebView2Loader.dll beside velmora.exe, for the tests
// under Wine (where the real runtime does not run). Test code only; it never ships.
//
// It records what the host asks (environment options, controller, settings, bounds, filters,
// navigation, messages to the page) as JSON lines on a loopback TCP connection to the test (port
// in VELMORA_STANDIN_PORT), and plays the page's part on the test's command lines: it requests
// page files, navigates, opens windows, sends page messages, and makes the browser process fail.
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
// Both messages carry a heap object in LPARAM which queue_procedure takes over and frees: kTask a
// std::function to run, kCommand a std::string with one command line from the test.
constexpr UINT kTask = WM_APP + 8;

// Set once, to the thread that creates the first environment. on_ui_thread compares later callers
// with it.
DWORD g_ui_thread = 0;
// The window whose message queue carries tasks and commands. Null means that no environment has
// been asked for yet, so it also serves as the "set up already" flag.
HWND g_queue = nullptr;
SOCKET g_socket = INVALID_SOCKET;
std::mutex g_send_mutex;
// Atomic because Release has no thread check, so the last reference to an object may go on a
// thread other than the UI thread.
std::atomic<int> g_live{0};
// One counter for the events of all Handlers maps. A token is therefore unique across events, and
// one passed to the wrong remove method is not found there and shows up as a violation.
std::int64_t g_next_token = 1;

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  // With a length of -1 the count includes the terminator: "abc" gives 4, so the string gets 3
  // characters and the second call writes its zero onto the string's own terminator. A failed
  // conversion gives 0 and so an empty string.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  return out;
}

// COM's rule for returned strings: the callee allocates with CoTaskMemAlloc and the caller frees
// with CoTaskMemFree. The extra character is the terminator. Returns null when memory runs out.
LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

void record(json line) {
  const std::string text = line.dump() + "\n";
  // Lines can come from any thread that breaks the threading rule or drops a last reference. The
  // lock covers the whole loop, so that two lines never mix on the wire.
  std::lock_guard lock(g_send_mutex);
  if (g_socket == INVALID_SOCKET) return;
  std::size_t sent = 0;
  while (sent < text.size()) {
    // send may take just part of the text, so the loop goes on from the first unsent byte. On an
    // error the rest of the line is dropped, and the host's call goes on as if it had been
    // recorded.
    const int n = ::send(g_socket, text.data() + sent, static_cast<int>(text.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void violation(const std::string& text) {
  record({{"ev", "violation"}, {"text", text}});
}

bool on_ui_thread(const char* method) {
  if (::GetCurrentThreadId() == g_ui_thread) return true;
  violation(std::string("wrong thread: ") + method);
  return false;
}
// Returns from the method that uses it, so it must stand before that method touches any state: the
// maps, filters and view pointers have no lock and rely on this check.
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
  // Keeps the addresses of the IIDs, not copies, so the arguments must outlive the object.
  // IUnknown need not be passed, as QueryInterface answers to it anyway.
  template <class... Iids>
  explicit Object(const Iids&... iids) : iids_{&iids...} {
    ++g_live;
  }
  virtual ~Object() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids_) known = known || IsEqualIID(riid, *iid);
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Base*>(this);
    // A successful query hands the caller a reference of its own, which it must release. On
    // failure the out pointer is null and the count is unchanged.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is taken once, in the atomic step. Reading refs_ again could see another
    // thread's change, or memory already freed.
    const ULONG left = --refs_;
    if (left == 0) {
      delete this;
      // Uses globals alone, since the object is gone by now. Its destructor has already released
      // what it held, so inner objects report first: with just a controller, its view and the
      // settings alive, the last release of the controller records 2, 1 and 0.
      record({{"ev", "live"}, {"objects", --g_live}});
    }
    return left;
  }

 private:
  std::vector<const IID*> iids_;
  // A new object starts with one reference, which belongs to its creator. That is why Ref's
  // constructor adopts a pointer without AddRef, and why a fresh object can be handed out as it
  // is.
  std::atomic<ULONG> refs_{1};
};

// Owns one reference to a COM object and gives it back when destroyed. Use the constructor for a
// pointer whose reference is yours already, such as one from new, and held() for a pointer that is
// only lent, such as a handler passed in by the host.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* adopt) : p(adopt) {}
  Ref(const Ref& o) : p(o.p) {
    if (p) p->AddRef();
  }
  Ref& operator=(const Ref& o) {
    // The new pointer gains its reference before the old one loses its own. On self-assignment the
    // other order could destroy the object in between.
    if (o.p) o.p->AddRef();
    if (p) p->Release();
    p = o.p;
    return *this;
  }
  ~Ref() {
    if (p) p->Release();
  }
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
  HRESULT add(const char* name, Handler* handler, EventRegistrationToken* token) {
    UI_THREAD_ONLY(name);
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = g_next_token++;
    // Holds a reference to the host's handler until the token is removed or the map is destroyed,
    // as the host may release its own right after adding.
    map_[token->value] = Ref<Handler>::held(handler);
    record({{"ev", "add"}, {"event", name}});
    return S_OK;
  }
  HRESULT remove(const char* name, EventRegistrationToken token) {
    UI_THREAD_ONLY(name);
    // Removing a token twice, or one from another event, erases nothing and counts as a breach.
    // The call still succeeds and the "remove" line still follows, so the host carries on.
    if (map_.erase(token.value) == 0) violation(std::string("unknown token removed: ") + name);
    record({{"ev", "remove"}, {"event", name}});
    return S_OK;
  }
  // Calls the handlers in the order they were added, since tokens rise and the map is sorted by
  // them. The copy holds references too: a handler removed during the round stays alive and is
  // still called in it, while one added during the round waits for the next. Arguments are passed
  // as lent pointers, so the caller must keep them alive.
  template <class... Args>
  void fire(Args... args) {
    // A copy: a handler may remove itself while it runs.
    auto copy = map_;
    for (auto& [token, handler] : copy) handler->Invoke(args...);
  }
  std::size_t size() const { return map_.size(); }

 private:
  std::map<std::int64_t, Ref<Handler>> map_;
};

// Every setter goes through set(), which records a name and a value and stores nothing. The test
// sees the order and the repeats of the host's calls, not just a final state.
class Settings final : public Object<StubICoreWebView2Settings> {
 public:
  Settings() : Object(IID_ICoreWebView2Settings) {}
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

 private:
  HRESULT set(const char* name, BOOL v) {
    UI_THREAD_ONLY(name);
    // BOOL is an int in which any nonzero value means true, so 1 and -1 are both recorded as true.
    record({{"ev", "setting"}, {"name", name}, {"value", v != FALSE}});
    return S_OK;
  }
};

// Carries what the host gave to CreateWebResourceResponse, with the body already read out of its
// stream. WebView::request reads the public fields directly, without going through COM.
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

// The argument of one page request. The handler reads the request from it and answers with
// put_Response, and WebView::request picks the answer up once the handlers have returned.
class ResourceArgs final : public Object<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri)
      : Object(IID_ICoreWebView2WebResourceRequestedEventArgs),
        request_(new Request(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    UI_THREAD_ONLY("get_Request");
    // The out pointer counts as a reference of the caller's own. Without this, the host's Release
    // would destroy the request while request_ still points to it.
    request_->AddRef();
    *out = request_.p;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    UI_THREAD_ONLY("put_Response");
    // A second response replaces the first and releases it, and null clears it. The reference
    // keeps the response alive after the host releases its own.
    response_ = Ref<ICoreWebView2WebResourceResponse>::held(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) override {
    *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  // Gives null when no response was put, or when the object put is not this file's Response,
  // because the fields can be read from that class alone.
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
  // Starts as FALSE, so a navigation goes ahead unless a handler objects. With several handlers,
  // the last one to call put_Cancel decides.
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
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    // Notes that the host called the method. The window passed is not kept, so no reference is
    // taken.
    given_window = true;
    return S_OK;
  }
  BOOL handled = FALSE;
  bool given_window = false;

 private:
  std::wstring uri_;
};

// Source and text are set separately, so a message can claim to come from an address other than
// the page the web view shows.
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

// Has two sides. The COM methods are the host's, and they check the thread and record. The plain
// methods further down play the page: command() calls them on the UI thread, they fire the host's
// handlers and then mostly record how the handlers answered.
class WebView final : public Object<StubICoreWebView2> {
 public:
  WebView() : Object(IID_ICoreWebView2), settings_(new Settings()) {}
  ~WebView() override {
    // Runs when the last reference goes, before the maps release their handlers, so this counts
    // the tokens the host never removed. With five handlers added and four removed it reports 1,
    // and that line comes before the view's own "live" line.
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
    // "navigate" says that the host asked; the "navigation" line from start_navigation tells how
    // it ended. A navigation started by the test's command gives the second line alone.
    record({{"ev", "navigate"}, {"uri", utf8(uri)}});
    start_navigation(uri);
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
    // Filters add up and duplicates are kept. request() compares addresses with them; the context
    // goes into the record and plays no part in matching.
    filters_.push_back(uri);
    record({{"ev", "filter"}, {"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
    UI_THREAD_ONLY("PostWebMessageAsJson");
    // Parsed first, so that the message stands in the line as JSON structure and not as a quoted
    // string the test would have to parse again.
    record({{"ev", "to-page"}, {"json", json::parse(utf8(text), nullptr, false)}});
    return S_OK;
  }

  // The page's part, on the test's commands (UI thread, from the message loop).
  void start_navigation(const std::wstring& uri) {
    Ref<NavigationArgs> args(new NavigationArgs(uri));
    navigation_.fire(static_cast<ICoreWebView2*>(this),
                     static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.p));
    // Must be read after fire(), because the handlers give their answer by writing to the argument
    // object, which the Ref keeps alive until here.
    const bool cancelled = args->cancel != FALSE;
    // A cancelled navigation leaves the old address in place. get_Source and messages without a
    // source of their own then go on naming the page that was there before.
    if (!cancelled) source_ = uri;
    record({{"ev", "navigation"}, {"uri", utf8(uri.c_str())}, {"cancelled", cancelled}});
  }
  void request(const std::wstring& uri) {
    bool matched = false;
    for (const auto& filter : filters_) {
      const bool wildcard = !filter.empty() && filter.back() == L'*';
      const std::wstring stem = wildcard ? filter.substr(0, filter.size() - 1) : filter;
      matched = matched || (wildcard ? uri.starts_with(stem) : uri == stem);
    }
    // Tells two cases apart that both lack a "status": with "filtered" false no filter matched and
    // no handler was called, and with true the handlers ran but put no response.
    json line{{"ev", "response"}, {"uri", utf8(uri.c_str())}, {"filtered", matched}};
    if (matched) {
      Ref<ResourceArgs> args(new ResourceArgs(uri));
      resource_.fire(static_cast<ICoreWebView2*>(this),
                     static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.p));
      // The answer is read as soon as the handlers return, so the host must call put_Response
      // before its handler ends.
      if (Response* r = args->response()) {
        line["status"] = r->status;
        line["headers"] = r->headers;
        line["size"] = r->body.size();
        // Hex because the body may hold any bytes, such as an image, while a JSON string must be
        // valid UTF-8 and dump() throws when it is not.
        line["body_hex"] = hex(r->body);
      }
    }
    record(line);
  }
  void new_window(const std::wstring& uri) {
    Ref<NewWindowArgs> args(new NewWindowArgs(uri));
    new_window_.fire(static_cast<ICoreWebView2*>(this),
                     static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.p));
    record(
        {{"ev", "new-window"}, {"handled", args->handled != FALSE}, {"given", args->given_window}});
  }
  void message(const std::wstring& source, const std::wstring& text) {
    Ref<MessageArgs> args(new MessageArgs(source, text));
    message_.fire(static_cast<ICoreWebView2*>(this),
                  static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.p));
  }
  void process_failed(int kind) {
    Ref<ProcessFailedArgs> args(
        new ProcessFailedArgs(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind)));
    process_failed_.fire(static_cast<ICoreWebView2*>(this),
                         static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.p));
  }
  const std::wstring& source() const { return source_; }

 private:
  static std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, since a plain char may be negative for bytes from 0x80 up and would then index
    // before the digits. 0xE9 gives 14 and 9, hence "e9".
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }

  Ref<Settings> settings_;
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

// Owns the web view from its creation until Close or its own end. The host may hold further
// references to the view and so keep it alive longer, but commands no longer reach it then.
class Controller final : public Object<StubICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent)
      : Object(IID_ICoreWebView2Controller), parent_(parent), view_(new WebView()) {
    // A borrowed pointer without a reference, so that it does not upset the live count. It must
    // therefore be cleared before view_ lets go of the view.
    g_view = view_.p;
  }
  ~Controller() override {
    // Clears the pointer only if it is still this controller's view. If a newer controller has put
    // its own view there, that one must keep getting the commands.
    if (g_view == view_.p) g_view = nullptr;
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
    // A RECT holds edges, so the size is their difference: left 10, right 810 gives a width of
    // 800.
    record({{"ev", "bounds"},
            {"left", r.left},
            {"top", r.top},
            {"width", r.right - r.left},
            {"height", r.bottom - r.top}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    UI_THREAD_ONLY("put_IsVisible");
    record({{"ev", "visible"}, {"value", v != FALSE}});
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
    // Comes before the reset, which may destroy the view. A second Close finds view_ empty and
    // does no more than record another line.
    if (g_view == view_.p) g_view = nullptr;
    view_.reset();
    return S_OK;
  }
  HWND parent() const { return parent_; }

 private:
  HWND parent_;
  Ref<WebView> view_;
};

// The parent window from the latest accepted request for a controller. It stays set after the
// controller closes, so the "window" command can still look at it.
HWND g_parent = nullptr;

json options_record(ICoreWebView2EnvironmentOptions* options) {
  json out{{"ev", "environment"}};
  // Without options the line has no "schemes" at all, whereas options without any registered
  // scheme give an empty list.
  if (options == nullptr) return out;
  LPWSTR target = nullptr;
  // The string belongs to this function once the call returns. CoTaskMemFree accepts null, so it
  // can be called whether or not the getter gave one.
  if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&target))) out["target"] = utf8(target);
  ::CoTaskMemFree(target);
  ICoreWebView2EnvironmentOptions4* four = nullptr;
  json schemes = json::array();
  // Custom schemes sit on a newer options interface. An options object that does not offer it is
  // still valid and gives an empty list.
  if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                        reinterpret_cast<void**>(&four)))) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    // The caller owns all that comes back: a reference to each registration and the array itself.
    // Both must be given up, or the host's own objects would appear to leak.
    if (SUCCEEDED(four->GetCustomSchemeRegistrations(&count, &list))) {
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
        // The same ownership one level down: each origin string is an allocation of its own, and
        // so is the array that holds them.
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

class Environment final : public Object<StubICoreWebView2Environment> {
 public:
  Environment() : Object(IID_ICoreWebView2Environment) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    UI_THREAD_ONLY("CreateCoreWebView2Controller");
    if (handler == nullptr || !::IsWindow(parent)) return E_INVALIDARG;
    g_parent = parent;
    record({{"ev", "create-controller"}});
    // The call returns before the handler is used, so a reference must be held meanwhile. The
    // lambda copies it, and it goes when the task has run and is destroyed.
    auto held = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::held(handler);
    later([held, parent] {
      // This Ref gives up its reference right after Invoke. The handler must take one of its own,
      // or the controller and its view are gone as soon as it returns.
      Ref<Controller> controller(new Controller(parent));
      held->Invoke(S_OK, controller.p);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    UI_THREAD_ONLY("CreateWebResourceResponse");
    if (out == nullptr) return E_POINTER;
    std::string body;
    // No stream means an empty body. Otherwise the stream is read to its end here, from where it
    // stands, so the host may release it after the call. A short read may return S_FALSE, which
    // counts as success, so the end shows in n being 0.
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
};

// The test's commands, on the UI thread.
void command(const std::string& line) {
  // Parses without exceptions: a malformed line gives a discarded value, which is no object, and
  // the next line ignores it without a reply.
  const json c = json::parse(line, nullptr, false);
  if (!c.is_object()) return;
  const std::string op = c.value("op", "");
  // Handled before the check for a view, because it looks at the host's window alone and must also
  // work before the view exists and after it closes.
  if (op == "window") {
    HWND w = g_parent;
    RECT r{}, client{};
    ::GetWindowRect(w, &r);
    ::GetClientRect(w, &client);
    const LONG_PTR style = ::GetWindowLongPtrW(w, GWL_STYLE);
    const LONG_PTR ex = ::GetWindowLongPtrW(w, GWL_EXSTYLE);
    // WM_NCHITTEST takes screen coordinates. For a window from (100, 200) to (900, 800) this is
    // (101, 500), one pixel inside the left edge at half height, and the middle is (500, 500).
    const LPARAM left_edge = MAKELPARAM(r.left + 1, (r.top + r.bottom) / 2);
    const LPARAM middle = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    // Starts at zero, and the message lets the window's own procedure fill in its limits. The test
    // thus sees what the window really answers when it is resized.
    MINMAXINFO mmi{};
    ::SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    HMONITOR monitor = ::MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    // GetMonitorInfoW fails unless the size is set first.
    info.cbSize = sizeof(info);
    ::GetMonitorInfoW(monitor, &info);
    wchar_t title[256] = {};
    ::GetWindowTextW(w, title, 256);
    record(
        {{"ev", "window"},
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
  // Answers instead of staying silent, so that the test can tell a closed view from a command that
  // has not run yet.
  if (g_view == nullptr) {
    record({{"ev", "no-view"}, {"op", op}});
    return;
  }
  if (op == "request") g_view->request(wide(c.value("uri", "")));
  if (op == "navigate") g_view->start_navigation(wide(c.value("uri", "")));
  if (op == "new-window") g_view->new_window(wide(c.value("uri", "")));
  // Without a "source" the message comes from the page now shown. An empty "source" counts as
  // given and is passed on as empty.
  if (op == "message")
    g_view->message(c.contains("source") ? wide(c.value("source", "")) : g_view->source(),
                    wide(c.value("text", "")));
  if (op == "process-failed") g_view->process_failed(c.value("kind", 0));
}

LRESULT CALLBACK queue_procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kTask) {
    // Takes ownership of what later() allocated, so the task and the references it captured are
    // released after it has run, even when it throws.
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
  // Returns 0 when the variable is missing or empty. Without a port there is no test to talk to,
  // and creating the environment fails.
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
  // Set only once the connection stands. Until then record() drops its lines.
  g_socket = s;
  HWND queue = g_queue;
  // Reads in the background, since recv blocks and the UI thread must go on with its messages. The
  // thread touches no web view and no handler: it posts each line to the queue, and the UI thread
  // carries it out. It ends when the connection closes or fails.
  std::thread([s, queue] {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const int n = ::recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
      // TCP keeps no line borders: one recv may bring half a line or several. If "a\nb\nc"
      // arrives, "a" and "b" are posted and "c" waits in pending for its newline.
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

// Exported by name like the function of the real loader, and gives the same version as
// Environment::get_BrowserVersionString. It needs no queue or connection, so the host may call it
// before creating an environment, on any thread.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (version == nullptr) return E_POINTER;
  *version = co_string(L"131.0.2903.40");
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  // The first call fixes the UI thread and sets up the queue and the connection; later calls share
  // them. The queue must exist before connect_channel, whose reader thread posts to it.
  if (g_queue == nullptr) {
    g_ui_thread = ::GetCurrentThreadId();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = queue_procedure;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmoraStandInQueue";
    ::RegisterClassExW(&wc);
    // A message-only window is never shown and is not found by EnumWindows. Its messages are
    // dispatched on the thread that created it, so tasks and commands run only while the host runs
    // its message loop there.
    g_queue = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
    if (!connect_channel()) return HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
  }
  // Can stand only after the set-up, which stores the thread it compares with. It matters from the
  // second call on.
  UI_THREAD_ONLY("CreateCoreWebView2EnvironmentWithOptions");
  json line = options_record(options);
  // A null folder is recorded as JSON null, so the test can tell it from an empty path.
  line["browser_folder"] = browser_folder ? json(utf8(browser_folder)) : json(nullptr);
  line["user_data"] = user_data ? json(utf8(user_data)) : json(nullptr);
  record(line);
  auto held = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::held(handler);
  // The host gets the environment from its message loop after this call has returned. As with the
  // controller, the handler must take its own reference to keep it.
  later([held] {
    Ref<Environment> environment(new Environment());
    held->Invoke(S_OK, environment.p);
  });
  return S_OK;
}
