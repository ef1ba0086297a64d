/*
 * Decides whether a URI belongs to the app and turns a page message into a window operation or a
 * command call. handle_page_message checks the shape of the message first: "window" messages go
 * through run_window_op, which consults the policy and is answered before the function returns.
 * "invoke" messages become a CommandCall that takes the reply along, so the command handler may
 * answer later. Nothing here keeps state between messages.
 */
#include "host/page_bridge.hpp"

#include <fmt/format.h>
#include <cmath>
#include <limits>

namespace velmora::host {
namespace {

// Scheme + "://" + authority of a URI, lower-cased scheme; empty when there is none.
std::string_view origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto authority_end = uri.find_first_of("/?#", scheme_end + 3);
  return uri.substr(0, authority_end);
}

double number_or(const nlohmann::json& message, const char* key, double fallback) {
  const auto it = message.find(key);
  return it != message.end() && it->is_number() ? it->get<double>() : fallback;
}

// A coordinate of set_position: cut to whole pixels, refused outside the signed 32-bit range
// (where the conversion would be undefined) and when not finite.
Result<std::int32_t> coordinate(const nlohmann::json& message, const char* key) {
  // A missing or non-numeric value reads as 0 and passes the check. The error branch is therefore
  // reached only with the key present, so message.at(key) cannot throw there.
  const double v = number_or(message, key, 0);
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (!std::isfinite(v) || v < lo || v > hi) {
    return fail(invalid_args(
        "set_position", key,
        fmt::format("invalid value: {}, expected i32", json_value_kind(message.at(key)))));
  }
  // The cast drops the fraction towards zero: 10.9 becomes 10 and -1.9 becomes -1.
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::string invalid_args(std::string_view cmd, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason);
}

std::string json_value_kind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

bool is_app_origin(std::string_view uri, const AppConfig& config) {
  const std::string_view origin = origin_of(uri);
  // Without this check a URI that has no origin would equal a dev_url that has none either, since
  // both would be empty.
  if (origin.empty()) return false;
  if (origin == kAppOrigin) return true;
  return config.dev_url && origin == origin_of(*config.dev_url);
}

CommandReply run_window_op(std::string_view op, const nlohmann::json& message,
                           const PagePolicy& policy, Window& window) {
  // The policy is asked before the name is looked at, so an unknown operation is normally "not
  // allowed"; "not supported" at the end is left for names the policy lists but no branch handles.
  if (!policy.window_ops.contains(op)) {
    return fail(fmt::format("window operation {} not allowed", op));
  }
  if (op == "start_dragging") return null_or_error(window.start_dragging());
  if (op == "toggle_maximize") return null_or_error(window.toggle_maximize());
  if (op == "minimize") return null_or_error(window.minimize());
  if (op == "close") return null_or_error(window.close());
  if (op == "set_focus") return null_or_error(window.set_focus());
  if (op == "maximize") return null_or_error(window.maximize());
  if (op == "unmaximize") return null_or_error(window.unmaximize());
  if (op == "hide") return null_or_error(window.hide());
  if (op == "show") return null_or_error(window.show());
  if (op == "center") return null_or_error(window.center());
  if (op == "set_position") {
    // Both coordinates are checked before the window is touched, so a bad y does not leave it half
    // moved.
    const auto x = coordinate(message, "x");
    if (!x) return fail(x.error());
    const auto y = coordinate(message, "y");
    if (!y) return fail(y.error());
    return null_or_error(window.set_physical_position(*x, *y));
  }
  if (op == "set_title") {
    const auto it = message.find("title");
    if (it == message.end() || !it->is_string()) return fail("set_title needs a title");
    return null_or_error(window.set_title(it->get<std::string>()));
  }
  if (op == "set_resizable" || op == "set_always_on_top") {
    const auto it = message.find("value");
    if (it == message.end() || !it->is_boolean()) return fail(fmt::format("{} needs a value", op));
    return null_or_error(op == "set_resizable" ? window.set_resizable(it->get<bool>())
                                               : window.set_always_on_top(it->get<bool>()));
  }
  if (op == "set_size") {
    return null_or_error(
        window.set_logical_size(number_or(message, "width", 0), number_or(message, "height", 0)));
  }
  return fail(fmt::format("window operation {} not supported", op));
}

void handle_page_message(const nlohmann::json& message, const AppConfig& config,
                         const AppHandle& app, Window& window, const CommandHandler& on_command,
                         std::function<void(CommandReply)> reply) {
  // A message that is not an object gets end() here and fails the same test as one without a kind.
  const auto kind = message.is_object() ? message.find("kind") : message.end();
  if (kind == message.end() || !kind->is_string()) {
    reply(fail("malformed message"));
    return;
  }
  if (*kind == "window") {
    const auto op = message.find("op");
    reply(op != message.end() && op->is_string()
              ? run_window_op(op->get_ref<const std::string&>(), message, config.policy, window)
              : fail("malformed message"));
    return;
  }
  if (*kind != "invoke") {
    reply(fail("malformed message"));
    return;
  }
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    reply(fail("malformed message"));
    return;
  }
  const auto args = message.find("args");
  // Missing or non-object arguments become an empty object, which keeps the promise CommandCall
  // makes to handlers. The reply moves into the call, so from here on only call.reply may be used.
  CommandCall call{cmd->get<std::string>(),
                   args != message.end() && args->is_object() ? *args : nlohmann::json::object(),
                   app, std::move(reply)};
  // A handler that returns false must leave call.reply in place and uncalled, because it is used
  // here. One that returns true has taken over the duty to answer.
  if (!on_command(call)) {
    call.reply(fail(fmt::format("Command {} not found", call.name)));
  }
}

}  // namespace velmora::host
