/*
 * Reads one typed value out of a command's JSON arguments. Both readers find the key through
 * lookup and then check the JSON type strictly, without conversion, so the text "true" is no
 * boolean. Failures are worded by invalid, which puts the command and key into the error.
 */
#include "shell/args.hpp"

#include <fmt/format.h>

#include "host/page_bridge.hpp"

namespace velmora::shell {
namespace {

std::unexpected<std::string> invalid(std::string_view cmd, std::string_view key,
                                     std::string_view reason) {
  return fail(host::invalid_args(cmd, key, reason));
}

Result<const nlohmann::json*> lookup(const nlohmann::json& args, std::string_view cmd,
                                     std::string_view key) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  // Arguments that are no object, such as null or an array, are reported like an object without
  // the key.
  if (!args.is_object() || it == args.end()) {
    return invalid(cmd, key, fmt::format("command {} missing required key {}", cmd, key));
  }
  // Points into args and is valid only as long as that JSON is; the readers below copy the value
  // out.
  return &*it;
}

}  // namespace

Result<std::string> string_arg(const nlohmann::json& args, std::string_view cmd,
                               std::string_view key) {
  auto v = lookup(args, cmd, key);
  if (!v) return fail(v.error());
  // A key present with the value null passes lookup and fails here, as a wrong type rather than a
  // missing key.
  if (!(*v)->is_string()) {
    return invalid(cmd, key,
                   fmt::format("invalid type: {}, expected a string", host::json_value_kind(**v)));
  }
  return (*v)->get<std::string>();
}

Result<bool> bool_arg(const nlohmann::json& args, std::string_view cmd, std::string_view key) {
  auto v = lookup(args, cmd, key);
  if (!v) return fail(v.error());
  if (!(*v)->is_boolean()) {
    return invalid(cmd, key,
                   fmt::format("invalid type: {}, expected a boolean", host::json_value_kind(**v)));
  }
  return (*v)->get<bool>();
}

}  // namespace velmora::shell
