#include "update/install/installer_script.hpp"

#include <fmt/format.h>
#include <array>

#include "update/update_files.hpp"
#include "update/update_texts.hpp"

namespace velmora::update {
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
      paths.exe, paths.old_copy, paths.verified_download, paths.lock,    paths.marker,
      version,   paths.log,      paths.installing,        paths.skipped, paths.script};
  for (const std::string_view value : values) {
    if (value.find('\0') != std::string_view::npos) return fail(std::string(kNoUpdateFile));
  }
  // Every value is assigned once, quoted, and only ever used as "$name" afterwards. The running
  // launcher is waited for through its instance lock, never by its process id, which another
  // process may have taken over by then. The installer holds the installing record's lock for
  // its whole life (not handed to the launchers it starts), so a start can tell an install under
  // way from one that was cut off. The swap keeps an executable at the public name at every
  // instant: the running version gets a second name (a hard link, else a copy) and the new file
  // then takes the public name in one rename; going back is one rename too.
  return fill_installer_text(
      "#!/bin/sh\n"
      "exe={exe}\n"
      "old={old}\n"
      "new={new}\n"
      "lock={lock}\n"
      "marker={marker}\n"
      "version={version}\n"
      "log={log}\n"
      "skipped={skipped}\n"
      "installing={installing}\n"
      "self={self}\n"
      "umask 077\n"
      "if [ -e \"$installing\" ]; then\n"
      "  exec 9<\"$installing\"\n"
      "  flock -n 9 2>/dev/null\n"
      "fi\n"
      "note() {{\n"
      "  printf '[%s] %s\\n' \"$(date +%s)\" \"$1\" >>\"$log\" 2>/dev/null\n"
      "}}\n"
      "start_exe() {{\n"
      "  \"$exe\" </dev/null >/dev/null 2>&1 9<&- &\n"
      "}}\n"
      "finish() {{\n"
      "  rm -f -- \"$marker\" \"$installing\" \"$self\"\n"
      "  exit 0\n"
      "}}\n"
      "if ! flock -w {lock_wait_seconds} \"$lock\" true 2>/dev/null; then\n"
      "  note \"{gave_up}\"\n"
      "  finish\n"
      "fi\n"
      "rm -f -- \"$old\" 2>/dev/null\n"
      "if ! ln -T -- \"$exe\" \"$old\" 2>/dev/null && ! cp -pT -- \"$exe\" \"$old\" 2>/dev/null; "
      "then\n"
      "  rm -f -- \"$old\" 2>/dev/null\n"
      "  note \"{rolled_back}$version: {copy_not_kept}\"\n"
      "  start_exe\n"
      "  finish\n"
      "fi\n"
      "if ! {{ chmod --reference=\"$old\" -- \"$new\" 2>/dev/null ||\n"
      "    chmod 755 -- \"$new\" 2>/dev/null; }} ||\n"
      "  ! mv -fT -- \"$new\" \"$exe\" 2>/dev/null; then\n"
      "  rm -f -- \"$old\" 2>/dev/null\n"
      "  note \"{rolled_back}$version: {not_in_place}\"\n"
      "  start_exe\n"
      "  finish\n"
      "fi\n"
      "rm -f -- \"$marker\"\n"
      "start_exe\n"
      "child=$!\n"
      "deadline=$(($(date +%s) + {confirm_seconds}))\n"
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
      "  note \"{installed}$version\"\n"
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
      "  why=\"{silent}{confirm_seconds} s\"\n"
      "else\n"
      "  why=\"{exited}\"\n"
      "fi\n"
      "mv -fT -- \"$old\" \"$exe\" 2>/dev/null\n"
      "if [ -n \"$version\" ] && ! grep -qxF -- \"$version\" \"$skipped\" 2>/dev/null; then\n"
      "  printf '%s\\n' \"$version\" >>\"$skipped\" 2>/dev/null\n"
      "fi\n"
      "note \"{rolled_back}$version: $why\"\n"
      "start_exe\n"
      "finish\n",
      limits, fmt::arg("exe", shell_quote(paths.exe)), fmt::arg("old", shell_quote(paths.old_copy)),
      fmt::arg("new", shell_quote(paths.verified_download)),
      fmt::arg("lock", shell_quote(paths.lock)), fmt::arg("marker", shell_quote(paths.marker)),
      fmt::arg("version", shell_quote(version)), fmt::arg("log", shell_quote(paths.log)),
      fmt::arg("skipped", shell_quote(paths.skipped)),
      fmt::arg("installing", shell_quote(paths.installing)),
      fmt::arg("self", shell_quote(paths.script)));
}

}  // namespace velmora::update
