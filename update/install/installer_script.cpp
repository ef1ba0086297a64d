#include "update/install/installer_script.hpp"

#include <fmt/format.h>
#include <array>

#include "update/kept_files.hpp"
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
  const std::array<std::string_view, 12> values{
      paths.exe,      paths.old_copy, paths.verified_download, paths.lock,    paths.marker,
      version,        paths.log,      paths.installing,        paths.skipped, paths.script,
      paths.launched, paths.tries};
  for (const std::string_view value : values) {
    if (value.find('\0') != std::string_view::npos) return fail(std::string(kNoUpdateFile));
  }
  // Every value is assigned once, quoted, and only ever used as "$name" afterwards. The running
  // launcher is waited for through its instance lock, never by its process id, which another
  // process may have taken over by then. The installer holds the installing record's lock for
  // its whole life (not handed to the launchers it starts), so a start can tell an install under
  // way from one that was cut off. The new version is started from the verified download's name
  // and takes the public name in one rename only once it has confirmed its start: nothing
  // unconfirmed is ever at the public name, so a cut at any instant leaves the previous version
  // there, or the confirmed new one, and going back is deleting the new file.
  // Deadlines are counted in waits of a fifth of a second, never read from the wall clock, which
  // may be stepped at any moment; the confirmation's count starts at the new process's own
  // "launched" marker. The commands it waits in do not inherit the record's lock, so a killed
  // installer lets go of it at once. Files the script writes beside the executable are written
  // only while they are absent or regular files and no links, so a pipe cannot block it and a
  // link cannot lead it outside the folder.
  return fill_installer_text(
      "#!/bin/sh\n"
      "exe={exe}\n"
      "old={old}\n"
      "new={new}\n"
      "lock={lock}\n"
      "marker={marker}\n"
      "launched={launched}\n"
      "version={version}\n"
      "log={log}\n"
      "skipped={skipped}\n"
      "tries={tries}\n"
      "installing={installing}\n"
      "self={self}\n"
      "umask 077\n"
      "unset {start_flag}\n"
      "if [ -e \"$installing\" ]; then\n"
      "  exec 9<\"$installing\"\n"
      "  flock -n 9 2>/dev/null\n"
      "fi\n"
      "kept() {{\n"
      "  if [ -L \"$1\" ]; then return 1; fi\n"
      "  if [ -e \"$1\" ] && [ ! -f \"$1\" ]; then return 1; fi\n"
      "  return 0\n"
      "}}\n"
      "note() {{\n"
      "  if kept \"$log\"; then\n"
      "    printf '[%s] %s\\n' \"$(date +%s)\" \"$1\" >>\"$log\" 2>/dev/null\n"
      "  fi\n"
      "}}\n"
      "add_line() {{\n"
      "  kept \"$2\" || return 0\n"
      "  size=0\n"
      "  if [ -e \"$2\" ]; then size=$(wc -c <\"$2\" 2>/dev/null); fi\n"
      "  if [ \"${{size:-0}}\" -lt {list_bytes} ]; then\n"
      "    printf '%s\\n' \"$1\" >>\"$2\" 2>/dev/null\n"
      "  fi\n"
      "}}\n"
      "tally() {{\n"
      "  n=\n"
      "  if kept \"$tries\" && [ -e \"$tries\" ]; then\n"
      "    n=$(grep -cxF -- \"$version $1\" \"$tries\" 2>/dev/null)\n"
      "  fi\n"
      "  echo \"${{n:-0}}\"\n"
      "}}\n"
      "start_exe() {{\n"
      "  \"$exe\" </dev/null >/dev/null 2>&1 9<&- &\n"
      "}}\n"
      "alive() {{\n"
      "  kill -0 \"$child\" 2>/dev/null || return 1\n"
      "  case $(ps -o stat= -p \"$child\" 2>/dev/null) in Z*) return 1 ;; esac\n"
      "  return 0\n"
      "}}\n"
      "finish() {{\n"
      "  rm -f -- \"$marker\" \"$launched\" \"$installing\" \"$self\"\n"
      "  exit 0\n"
      "}}\n"
      "if ! flock -w {lock_wait_seconds} \"$lock\" true 2>/dev/null 9<&-; then\n"
      "  note \"{gave_up}\"\n"
      "  finish\n"
      "fi\n"
      "rm -f -- \"$old\" 2>/dev/null\n"
      "if [ -L \"$new\" ] || [ ! -f \"$new\" ]; then\n"
      "  note \"install: $version{not_installed}{update_file_gone}\"\n"
      "  start_exe\n"
      "  finish\n"
      "fi\n"
      "if ! {{ chmod --reference=\"$exe\" -- \"$new\" 2>/dev/null ||\n"
      "    chmod 755 -- \"$new\" 2>/dev/null; }}; then\n"
      "  rm -f -- \"$new\" 2>/dev/null\n"
      "  note \"{rolled_back}$version: {not_in_place}\"\n"
      "  start_exe\n"
      "  finish\n"
      "fi\n"
      "rm -f -- \"$marker\" \"$launched\"\n"
      "{start_flag}=\"$exe\" \"$new\" </dev/null >/dev/null 2>&1 9<&- &\n"
      "child=$!\n"
      "waits=0\n"
      "limit=$(({launch_seconds} * 5))\n"
      "counting=launch\n"
      "why=\n"
      "until [ -e \"$marker\" ]; do\n"
      "  if [ \"$counting\" = launch ] && [ -e \"$launched\" ]; then\n"
      "    counting=confirm\n"
      "    waits=0\n"
      "    limit=$(({confirm_seconds} * 5))\n"
      "  fi\n"
      "  if ! alive; then\n"
      "    wait \"$child\" 2>/dev/null\n"
      "    status=$?\n"
      "    if [ -e \"$marker\" ]; then break; fi\n"
      "    if [ -e \"$launched\" ] || [ \"$status\" -ne 0 ]; then why=exited; else why=handed; fi\n"
      "    break\n"
      "  fi\n"
      "  if [ \"$waits\" -ge \"$limit\" ]; then\n"
      "    [ -e \"$marker\" ] || why=$counting\n"
      "    break\n"
      "  fi\n"
      "  sleep 0.2 9<&-\n"
      "  waits=$((waits + 1))\n"
      "done\n"
      "if [ -z \"$why\" ]; then\n"
      "  if mv -fT -- \"$new\" \"$exe\" 2>/dev/null; then\n"
      "    note \"{installed}$version\"\n"
      "    finish\n"
      "  fi\n"
      "  add_line \"$version {passing_try}\" \"$tries\"\n"
      "  note \"{rolled_back}$version: {not_in_place}{again}\"\n"
      "  finish\n"
      "fi\n"
      "if [ \"$why\" = launch ] || [ \"$why\" = confirm ]; then\n"
      "  kill \"$child\" 2>/dev/null\n"
      "  n=0\n"
      "  while alive && [ \"$n\" -lt 25 ]; do\n"
      "    sleep 0.2 9<&-\n"
      "    n=$((n + 1))\n"
      "  done\n"
      "  if alive; then kill -9 \"$child\" 2>/dev/null; fi\n"
      "  wait \"$child\" 2>/dev/null\n"
      "fi\n"
      "case $why in\n"
      "  exited) why=\"{exited}\" outcome={failed_try} ;;\n"
      "  handed) why=\"{handed}\" outcome={passing_try} ;;\n"
      "  launch) why=\"{not_launched}{launch_seconds} s\" outcome={passing_try} ;;\n"
      "  *) why=\"{silent}{confirm_seconds} s\" outcome={passing_try} ;;\n"
      "esac\n"
      "rm -f -- \"$new\" 2>/dev/null\n"
      "add_line \"$version $outcome\" \"$tries\"\n"
      "failed=$(tally {failed_try})\n"
      "passing=$(tally {passing_try})\n"
      "if [ \"$failed\" -ge {failures_to_skip} ] || [ $((failed + passing)) -ge {tries_in_all} ]; "
      "then\n"
      "  if ! {{ kept \"$skipped\" && [ -e \"$skipped\" ] &&\n"
      "    grep -qxF -- \"$version\" \"$skipped\" 2>/dev/null; }}; then\n"
      "    add_line \"$version\" \"$skipped\"\n"
      "  fi\n"
      "  note \"{rolled_back}$version: $why{not_again}\"\n"
      "else\n"
      "  note \"{rolled_back}$version: $why{again}\"\n"
      "fi\n"
      "start_exe\n"
      "finish\n",
      limits, fmt::arg("exe", shell_quote(paths.exe)), fmt::arg("old", shell_quote(paths.old_copy)),
      fmt::arg("new", shell_quote(paths.verified_download)),
      fmt::arg("lock", shell_quote(paths.lock)), fmt::arg("marker", shell_quote(paths.marker)),
      fmt::arg("launched", shell_quote(paths.launched)), fmt::arg("version", shell_quote(version)),
      fmt::arg("log", shell_quote(paths.log)), fmt::arg("skipped", shell_quote(paths.skipped)),
      fmt::arg("tries", shell_quote(paths.tries)),
      fmt::arg("installing", shell_quote(paths.installing)),
      fmt::arg("self", shell_quote(paths.script)), fmt::arg("list_bytes", kMaxSkippedVersionsBytes),
      fmt::arg("start_flag", kInstallStartVariable));
}

}  // namespace velmora::update
