#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace velmora::shell {

// Reads one named argument of a command; the error is the complete reply text
// "invalid args `{key}` for command `{cmd}`: {reason}".
Result<std::string> string_arg(const nlohmann::json& args, std::string_view cmd,
                               std::string_view key);
Result<bool> bool_arg(const nlohmann::json& args, std::string_view cmd, std::string_view key);

}  // namespace velmora::shell
