#pragma once

#include <string>
#include <string_view>
#include <vector>

// Windows command lines as text: pure functions, so that their quoting can be checked anywhere.
namespace velmora::platform {

// One argument as the Microsoft C runtime reads it back: enclosed in double quotes when empty or
// holding a blank or tab, with embedded quotes and the backslashes before them escaped.
std::string windows_quote_arg(std::string_view arg);
// The program and its arguments joined by blanks, each quoted as above.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace velmora::platform
