/*
 * Carries JSON between the page and the host. take_message() parses what the page posts, checks
 * its origin and passes it to the message hook with a reply callback; replies and events both
 * leave through post_json(), which posts only while the app's own page is showing.
 */
#include "host/win32/page_view.hpp"

#include "host/page_bridge.hpp"
#include "host/win32/co_text.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::host::win32 {

Status PageView::attach_messages() {
  auto message = forward_to<ICoreWebView2WebMessageReceivedEventHandler>(
      IID_ICoreWebView2WebMessageReceivedEventHandler, &PageView::take_message);
  return web_view_call(view_->add_WebMessageReceived(message.Get(), &message_), "messages");
}

bool PageView::showing_app_page() {
  if (!view_) return false;
  CoText source;
  if (FAILED(view_->get_Source(source.out()))) return false;
  return is_app_origin(utf8(source), *config_);
}

void PageView::take_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoText raw_source;
  args->get_Source(raw_source.out());
  const std::string source = utf8(raw_source);
  CoText raw_text;
  // This fails when the page posted something other than a string; the empty text then parses to a
  // discarded value, which is no object, and the message is dropped below.
  const HRESULT hr = args->TryGetWebMessageAsString(raw_text.out());
  const std::string text = SUCCEEDED(hr) ? utf8(raw_text) : std::string();
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  // Replies find their promise by the message's id; one without an id cannot be answered.
  const auto id = message.is_object() ? message.find("id") : message.end();
  if (id == message.end() || !id->is_number_integer()) return;
  const std::int64_t number = id->get<std::int64_t>();
  // The reply may be called late and from another thread: it holds the view weakly, shares the
  // queue and keeps its own copy of the id.
  auto reply = [weak = weak_from_this(), queue = queue_, number](const CommandReply& result) {
    nlohmann::json out{{"kind", "reply"}, {"id", number}, {"ok", result.has_value()}};
    if (result) {
      out["value"] = *result;  // the JSON text of the value, as the WebKit host answers
    } else {
      out["error"] = result.error();
    }
    // The JSON is dumped here, so the queued call never refers to `result`, which may be gone by
    // then.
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
  // The origin is that of the document that posted the message; a refusal still goes out as a
  // reply, with "ok" false.
  if (!is_app_origin(source, *config_)) {
    reply(fail("origin not allowed"));
    return;
  }
  hooks_.message(std::move(message), std::move(reply));
}

// The checks run at the moment of sending, because the view may have closed or left the app's page
// since the reply was queued.
void PageView::post_json(const std::string& json) {
  if (closed_ || !view_ || !showing_app_page()) return;
  const std::wstring wide = platform::win32::widen(json);
  view_->PostWebMessageAsJson(wide.c_str());
}

// A payload that is not valid JSON drops the whole event, while the text "null" is valid and is
// sent as a null payload.
void PageView::post_event(std::string_view name, const std::string& payload_json) {
  nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return;
  post_json(
      nlohmann::json{{"kind", "event"}, {"name", name}, {"payload", std::move(payload)}}.dump());
}

}  // namespace velmora::host::win32
