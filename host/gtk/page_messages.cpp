/*
 * Turns a WebKit script message into a PageMessage for the gate, after checking the origin of the
 * page the view shows. The message travels as parsed JSON together with a callback, and that
 * callback keeps WebKit's reply alive until the command has its result.
 */
#include "host/gtk/page_messages.hpp"

#include "host/page_bridge.hpp"

namespace velmora::host::gtk {
namespace {

// WebKit's reply and the script context its value is made in, released with the last copy of
// the answer whether or not it was used.
class ScriptReply {
 public:
  // Both references are taken here because the answer may come long after the signal handler that
  // received the reply has returned.
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~ScriptReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(js_);
  }
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  void answer(const CommandReply& result) {
    // Only the first answer reaches WebKit; later ones are dropped.
    if (answered_) return;
    answered_ = true;
    if (result) {
      JSCValue* value = jsc_value_new_string(js_, result->c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, result.error().c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  bool answered_ = false;
};

}  // namespace

std::optional<PageMessage> take_page_message(const std::shared_ptr<GtkHostWindow>& window,
                                             JSCValue* value, WebKitScriptMessageReply* reply,
                                             const AppConfig& config) {
  WebKitWebView* view = window->view();
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (uri == nullptr || !is_app_origin(uri, config)) {
    webkit_script_message_reply_return_error_message(reply, "origin not allowed");
    return std::nullopt;
  }
  char* text = jsc_value_to_json(value, 0);
  // Parsing with exceptions off turns malformed text into a discarded value, the same as no text
  // at all, so the message still goes on with its reply and the receiver must check for it.
  nlohmann::json message = text ? nlohmann::json::parse(text, nullptr, false)
                                : nlohmann::json(nlohmann::json::value_t::discarded);
  g_free(text);
  auto answer = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
  // ScriptReply cannot be copied, so copies of the callback share one, and with it one answered_
  // flag.
  return PageMessage{window, std::move(message),
                     [answer](CommandReply result) { answer->answer(result); }};
}

}  // namespace velmora::host::gtk
