#include "shell/args.hpp"

#include <fmt/format.h>

namespace velmora::shell {
namespace {

// How the JSON reader names a value of the wrong type.
std::string unexpected_value(const nlohmann::json& v) {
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

std::unexpected<std::string> invalid(std::string_view cmd, std::string_view key,
                                     std::string_view reason) {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason));
}

Result<const nlohmann::json*> lookup(const nlohmann::json& args, std::string_view cmd,
                                     std::string_view key) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) {
    return invalid(cmd, key, fmt::format("command {} missing required key {}", cmd, key));
  }
  return &*it;
}

}  // namespace

Result<std::string> string_arg(const nlohmann::json& args, std::string_view cmd,
                               std::string_view key) {
  auto v = lookup(args, cmd, key);
  if (!v) return fail(v.error());
  if (!(*v)->is_string()) {
    return invalid(cmd, key,
                   fmt::format("invalid type: {}, expected a string", unexpected_value(**v)));
  }
  return (*v)->get<std::string>();
}

Result<bool> bool_arg(const nlohmann::json& args, std::string_view cmd, std::string_view key) {
  auto v = lookup(args, cmd, key);
  if (!v) return fail(v.error());
  if (!(*v)->is_boolean()) {
    return invalid(cmd, key,
                   fmt::format("invalid type: {}, expected a boolean", unexpected_value(**v)));
  }
  return (*v)->get<bool>();
}

}  // namespace velmora::shell
