#include "platform/command_line.hpp"

#include "platform/text.hpp"

namespace velmora::platform {

std::string windows_quote_arg(std::string_view arg) {
  if (!arg.empty() && !holds_any(arg, " \t")) {
    // Unquoted, backslashes are literal; only a quote needs escaping.
    std::string out;
    std::size_t backslashes = 0;
    for (const char c : arg) {
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = c == '\\' ? backslashes + 1 : 0;
      out += c;
    }
    return out;
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes before a quote are doubled, and the quote itself escaped.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  // Backslashes before the closing quote are doubled so it stays a closing quote.
  out.append(backslashes, '\\');
  out += '"';
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = windows_quote_arg(program);
  for (const auto& arg : args) {
    line += ' ';
    line += windows_quote_arg(arg);
  }
  return line;
}

}  // namespace velmora::platform
