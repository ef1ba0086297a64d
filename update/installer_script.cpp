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

Result<std::string> posix_script_text(const InstallerPaths& paths, std::string_view version,
                                      const InstallerLimits& limits) {
  const std::array<std::string_view, 10> values{
      paths.exe, paths.old_copy, paths.new_file,   paths.lock,    paths.marker,
      version,   paths.log,      paths.installing, paths.skipped, paths.script};
  for (const std::string_view value : values) {
    if (value.find('\0') != std::string_view::npos) return fail(std::string(kNoUpdateFile));
  }
  // Every value is assigned once, quoted, and only ever used as "$name" afterwards. The running
  // launcher is waited for through its instance lock, never by its process id, which another
  // process may have taken over by then.
  return fmt::format(
      "#!/bin/sh\n"
      "exe={}\n"
      "old={}\n"
      "new={}\n"
      "lock={}\n"
      "marker={}\n"
      "version={}\n"
      "log={}\n"
      "skipped={}\n"
      "installing={}\n"
      "self={}\n"
      "note() {{\n"
      "  printf '[%s] %s\\n' \"$(date +%s)\" \"$1\" >>\"$log\" 2>/dev/null\n"
      "}}\n"
      "start_exe() {{\n"
      "  \"$exe\" </dev/null >/dev/null 2>&1 &\n"
      "}}\n"
      "finish() {{\n"
      "  rm -f -- \"$marker\" \"$installing\" \"$self\"\n"
      "  exit 0\n"
      "}}\n"
      "if ! flock -w {} \"$lock\" true 2>/dev/null; then\n"
      "  note \"install: gave up waiting for the running launcher to end\"\n"
      "  finish\n"
      "fi\n"
      "rm -f -- \"$old\" 2>/dev/null\n"
      "if ! mv -fT -- \"$exe\" \"$old\" 2>/dev/null; then\n"
      "  note \"install: rolled back $version: could not move the running executable aside\"\n"
      "  start_exe\n"
      "  finish\n"
      "fi\n"
      "if ! mv -fT -- \"$new\" \"$exe\" 2>/dev/null ||\n"
      "  ! {{ chmod --reference=\"$old\" -- \"$exe\" 2>/dev/null ||\n"
      "    chmod 755 -- \"$exe\" 2>/dev/null; }}; then\n"
      "  mv -fT -- \"$old\" \"$exe\" 2>/dev/null\n"
      "  note \"install: rolled back $version: could not put the new executable in place\"\n"
      "  start_exe\n"
      "  finish\n"
      "fi\n"
      "rm -f -- \"$marker\"\n"
      "start_exe\n"
      "child=$!\n"
      "deadline=$(($(date +%s) + {}))\n"
      "why=\n"
      "until [ -e \"$marker\" ]; do\n"
      "  jobs >/dev/null 2>&1\n"
      "  if ! kill -0 \"$child\" 2>/dev/null; then\n"
      "    [ -e \"$marker\" ] || why=exited\n"
      "    break\n"
      "  fi\n"
      "  if [ \"$(date +%s)\" -ge \"$deadline\" ]; then\n"
      "    [ -e \"$marker\" ] || why=silent\n"
      "    break\n"
      "  fi\n"
      "  sleep 0.2\n"
      "done\n"
      "if [ -z \"$why\" ]; then\n"
      "  rm -f -- \"$old\"\n"
      "  note \"install: installed $version\"\n"
      "  finish\n"
      "fi\n"
      "if [ \"$why\" = silent ]; then\n"
      "  kill \"$child\" 2>/dev/null\n"
      "  n=0\n"
      "  while kill -0 \"$child\" 2>/dev/null && [ \"$n\" -lt 25 ]; do\n"
      "    sleep 0.2\n"
      "    jobs >/dev/null 2>&1\n"
      "    n=$((n + 1))\n"
      "  done\n"
      "  if kill -0 \"$child\" 2>/dev/null; then kill -9 \"$child\" 2>/dev/null; fi\n"
      "  wait \"$child\" 2>/dev/null\n"
      "  why=\"no confirmation of a good start within {} s\"\n"
      "else\n"
      "  why=\"new version exited without confirming a good start\"\n"
      "fi\n"
      "mv -fT -- \"$old\" \"$exe\" 2>/dev/null\n"
      "if [ -n \"$version\" ] && ! grep -qxF -- \"$version\" \"$skipped\" 2>/dev/null; then\n"
      "  printf '%s\\n' \"$version\" >>\"$skipped\" 2>/dev/null\n"
      "fi\n"
      "note \"install: rolled back $version: $why\"\n"
      "start_exe\n"
      "finish\n",
      shell_quote(paths.exe), shell_quote(paths.old_copy), shell_quote(paths.new_file),
      shell_quote(paths.lock), shell_quote(paths.marker), shell_quote(version),
      shell_quote(paths.log), shell_quote(paths.skipped), shell_quote(paths.installing),
      shell_quote(paths.script), limits.lock_wait_seconds, limits.confirm_seconds,
      limits.confirm_seconds);
}

}  // namespace velmora::update
