#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/result.hpp"

// The texts of the installer that swaps the executable after the launcher has ended. Pure
// functions for both platforms, so the Windows forms can be checked anywhere.
namespace velmora::update {

inline constexpr std::string_view kNoUpdateFile = "Keine Update-Datei";

// The four paths the installer works on, as text.
struct InstallerPaths {
  std::string exe;       // the running executable
  std::string old_copy;  // left-over copy beside it, deleted when present
  std::string new_file;  // the downloaded executable
  std::string script;    // the installer file itself
};

using platform::windows_command_line;
using platform::windows_quote_arg;

// A value in single quotes for a POSIX shell; an embedded single quote becomes '\''.
std::string shell_quote(std::string_view value);

// The POSIX script: waits until process `pid` has ended, removes the old copy, makes the new file
// executable, moves it over the executable, starts the executable detached and deletes itself.
// The values are byte strings (paths are not text on POSIX); a NUL cannot be put into a script
// and is refused with "Keine Update-Datei".
Result<std::string> posix_script_text(const InstallerPaths& paths, std::uint64_t pid);

// What runs the POSIX script.
inline constexpr std::string_view kPosixShell = "/bin/sh";

}  // namespace velmora::update
