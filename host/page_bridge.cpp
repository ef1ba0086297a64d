#include "host/page_bridge.hpp"

#include <fmt/format.h>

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

}  // namespace

bool is_app_origin(std::string_view uri, const AppConfig& config) {
  const std::string_view origin = origin_of(uri);
  if (origin.empty()) return false;
  if (origin == kAppOrigin) return true;
  return config.dev_url && origin == origin_of(*config.dev_url);
}

CommandReply run_window_op(std::string_view op, const nlohmann::json& message,
                           const PagePolicy& policy, Window& window) {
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
    const double x = number_or(message, "x", 0);
    const double y = number_or(message, "y", 0);
    return null_or_error(
        window.set_physical_position(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)));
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
  CommandCall call{cmd->get<std::string>(),
                   args != message.end() && args->is_object() ? *args : nlohmann::json::object(),
                   app, std::move(reply)};
  if (!on_command(call)) {
    call.reply(fail(fmt::format("Command {} not found", call.name)));
  }
}

}  // namespace velmora::host
