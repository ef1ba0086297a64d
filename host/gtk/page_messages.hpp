#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "host/app_config.hpp"
#include "host/gtk/gtk_window.hpp"
#include "host/message_gate.hpp"

namespace velmora::host::gtk {

// Takes one script message of the page in `window`: a page of another origin is answered
// "origin not allowed" at once (nullopt); otherwise the message's JSON and a one-shot reply that
// answers through WebKit (the page's promise resolves with the JSON text or rejects with the
// error text). The reply may be called later, but on the UI thread.
std::optional<PageMessage> take_page_message(const std::shared_ptr<GtkHostWindow>& window,
                                             JSCValue* value, WebKitScriptMessageReply* reply,
                                             const AppConfig& config);

}  // namespace velmora::host::gtk
