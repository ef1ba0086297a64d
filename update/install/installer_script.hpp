#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "update/install/installer_texts.hpp"

// The POSIX installer that, after the launcher has ended, starts the new version from its own
// name and moves it over the executable once it confirms a good start (the Windows batch is in
// windows_installer.hpp). Pure functions, so the texts can be checked on any build host.
namespace velmora::update {

// The paths the installer works on, as text.
struct InstallerPaths {
  std::string exe;                // the executable to replace (the running one)
  std::string old_copy;           // a copy an earlier installer kept, removed first
  std::string verified_download;  // the new executable
  std::string script;             // the installer file itself
  // The install protocol's files beside the executable (see update_files.hpp).
  std::string lock = {};        // the running launcher's instance lock
  std::string marker = {};      // the new version's confirmation of a good start
  std::string log = {};         // the update log
  std::string skipped = {};     // versions not to be offered again
  std::string installing = {};  // the record of the version being installed
  std::string launched = {};    // the new process's first sign that it runs the launcher's code
  std::string tries = {};       // the record of the tries that were rolled back
};

// A value in single quotes for a POSIX shell; an embedded single quote becomes '\''.
std::string shell_quote(std::string_view value);

// The POSIX script installing `version`: waits for the instance lock (the launcher has ended),
// keeps the executable under the old copy's name too (hard link or copy), renames the new file
// over the executable, starts it and waits for its "launched" marker, then for its confirmation
// marker; without one it ends the new version, renames the old copy back, records the try and
// starts the old one. The version is listed as skipped only once it ended by itself before
// confirming kFailuresToSkip times, or was tried kTriesInAll times.
// It holds the installing record's lock while it runs, and makes its files for the owner only. Each
// outcome is one log line. The values are byte strings (paths are not text on POSIX); a NUL cannot
// be put into a script and is refused with "Keine Update-Datei".
Result<std::string> posix_script_text(const InstallerPaths& paths, std::string_view version,
                                      const InstallerLimits& limits = {});

// What runs the POSIX script.
inline constexpr std::string_view kPosixShell = "/bin/sh";

}  // namespace velmora::update
