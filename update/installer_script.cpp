#include "update/installer_script.hpp"

#include <fmt/format.h>
#include <array>

namespace velmora::update {
namespace {

std::array<const std::string*, 4> all_values(const InstallerPaths& p) {
  return {&p.exe, &p.old_copy, &p.new_file, &p.script};
}

}  // namespace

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
