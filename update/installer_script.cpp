/*
 * Builds the shell script that swaps the executable, and quotes the values put into it. The script
 * waits for the lock, moves the executable to the old name and the new file to the public name,
 * then starts it and polls for the marker file. A marker in time deletes the old copy; an early
 * exit or a timeout moves the old copy back, lists the version as skipped and starts the old
 * executable again. Both ends go through finish, which removes the marker, the installing record
 * and the script.
 */
#include "update/installer_script.hpp"

#include <fmt/format.h>
#include <array>

namespace velmora::update {
std::string shell_quote(std::string_view value) {
  std::string out = "'";
  for (const char c : value) {
    // Nothing can be escaped inside single quotes, so the string is closed, a quote is added with
    // a backslash, and the string is opened again: it's becomes 'it'\''s'. An empty value still
    // gives '', a valid empty word.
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
    // A shell script cannot carry a NUL in a value, so one in any of the ten values refuses the
    // whole script before anything is formatted.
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
