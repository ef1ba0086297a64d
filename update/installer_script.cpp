#include "update/installer_script.hpp"

#include <fmt/format.h>
#include <array>

namespace velmora::update {
namespace {

bool holds_any(std::string_view value, std::string_view chars) {
  return value.find_first_of(chars) != std::string_view::npos;
}

std::array<const std::string*, 4> all_values(const InstallerPaths& p) {
  return {&p.exe, &p.old_copy, &p.new_file, &p.script};
}

std::string double_percent(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

Result<std::string> windows_batch_text(const InstallerPaths& paths) {
  using namespace std::string_view_literals;
  for (const std::string* value : all_values(paths)) {
    if (holds_any(*value, "\"\r\n\0"sv)) return fail(std::string(kNoUpdateFile));
  }
  const std::string exe = double_percent(paths.exe);
  const std::string old_copy = double_percent(paths.old_copy);
  const std::string new_file = double_percent(paths.new_file);
  const std::string script = double_percent(paths.script);
  const std::array<std::string, 11> lines{
      "@echo off",
      "setlocal",
      ":wait",
      "timeout /t 1 /nobreak >nul",
      fmt::format("del /f /q \"{}\" 2>nul", exe),
      fmt::format("if exist \"{}\" goto wait", exe),
      fmt::format("if exist \"{}\" del /f /q \"{}\" 2>nul", old_copy, old_copy),
      fmt::format("move /y \"{}\" \"{}\" >nul", new_file, exe),
      fmt::format("start \"\" \"{}\"", exe),
      fmt::format("del /f /q \"{}\"", script),
      "endlocal",
  };
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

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

std::vector<std::string> windows_interpreter_args(std::string_view batch_path) {
  return {"/C", "start", "", "/MIN", std::string(batch_path)};
}

std::string shell_quote(std::string_view value) {
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

Result<std::string> posix_script_text(const InstallerPaths& paths, std::uint64_t pid) {
  for (const std::string* value : all_values(paths)) {
    if (value->find('\0') != std::string::npos) return fail(std::string(kNoUpdateFile));
  }
  // Every value is assigned once, quoted, and only ever used as "$name" afterwards.
  return fmt::format(
      "#!/bin/sh\n"
      "pid={}\n"
      "exe={}\n"
      "old={}\n"
      "new={}\n"
      "self={}\n"
      "while kill -0 \"$pid\" 2>/dev/null; do\n"
      "  sleep 1\n"
      "done\n"
      "rm -f -- \"$old\"\n"
      "chmod +x -- \"$new\" 2>/dev/null\n"
      "mv -f -- \"$new\" \"$exe\" 2>/dev/null\n"
      "\"$exe\" </dev/null >/dev/null 2>&1 &\n"
      "rm -f -- \"$self\"\n",
      shell_quote(fmt::format("{}", pid)), shell_quote(paths.exe), shell_quote(paths.old_copy),
      shell_quote(paths.new_file), shell_quote(paths.script));
}

}  // namespace velmora::update
