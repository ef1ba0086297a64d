#pragma once

#include <string_view>

#include "host/app_config.hpp"
#include "host/host.hpp"

// The backend-independent half of the page bridge: which origin may talk to the native side and
// what a page message does. Backends only move the messages.
namespace velmora::host {

// The page is served under this scheme and origin; the bridge answers nothing else.
inline constexpr std::string_view kAppScheme = "velmora";
inline constexpr std::string_view kAppOrigin = "velmora://app";

// Whether `uri` belongs to the app's own origin (or, in development builds, to `dev_url`'s).
bool is_app_origin(std::string_view uri, const AppConfig& config);

// One message from the page: {"kind":"invoke","cmd":…,"args":{…}} or {"kind":"window","op":…}.
// `reply` is called exactly once, possibly later (a command may answer asynchronously).
void handle_page_message(const nlohmann::json& message, const AppConfig& config,
                         const AppHandle& app, Window& window, const CommandHandler& on_command,
                         std::function<void(CommandReply)> reply);

// The bridge's answer to a missing or unusable argument:
// "invalid args `{key}` for command `{cmd}`: {reason}".
std::string invalid_args(std::string_view cmd, std::string_view key, std::string_view reason);
// How the JSON reader names a value in its messages: "null", "boolean `true`", "integer `3`",
// "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string json_value_kind(const nlohmann::json& v);

// Runs one window operation the page asked for its own window, if the policy allows it.
CommandReply run_window_op(std::string_view op, const nlohmann::json& message,
                           const PagePolicy& policy, Window& window);

}  // namespace velmora::host
