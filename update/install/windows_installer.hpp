#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "update/install/installer_texts.hpp"

// The Windows installer: a batch file run by cmd that, after the launcher has ended, starts the
// new version from its own name and moves it over the executable once it confirms a good start,
// else discards it. Pure functions, so that the texts can be checked on any build host.
namespace velmora::update {

// The batch text: ASCII, CR LF after every line. It holds no path and no version: cmd reads
// batch files in the console's code page, so those reach it through its environment instead.
std::string windows_batch_text(const InstallerLimits& limits = {});

// What the batch works on: paths as UTF-8 text, the version being installed, and the launcher's
// clock when it started the batch (the batch has no clock of its own in Unix seconds).
struct WindowsInstallValues {
  std::string exe;       // the executable to replace (the running one)
  std::string old_copy;  // "velmora.exe.old": the previous version an earlier installer kept
  std::string verified_download;  // the verified download
  std::string script;             // the batch file itself
  std::string lock;               // the instance lock
  std::string holder;             // the lock holder's process id
  std::string marker;             // the new version's confirmation
  std::string record;             // the installing record: "{version}\n"
  std::string skipped;            // versions never to be offered again
  std::string log;                // the update log
  std::string system;             // the system folder, where "PING.EXE" and "taskkill.exe" live
  std::string running;  // the batch's own process id and creation time, deleted as it ends
  std::string version;
  std::uint64_t started_at = 0;  // Unix seconds
  // Only the confirmation wait for the new version, which already runs.
  bool watch = false;
  std::string launched = {};  // the new process's first sign that it runs the launcher's code
  std::string tries = {};     // the record of the tries that were rolled back
};

// The environment entries that carry the values to the batch ("VELMORA_EXE", …). A path with a
// double quote, a line break or a NUL, or a version with a NUL, cannot be handed over intact and
// is refused with "Keine Update-Datei".
Result<platform::EnvironmentEntries> windows_installer_environment(
    const WindowsInstallValues& values);

// Whether a Windows path names a folder on the network ("\\server\share\…", "\\?\UNC\…"), which
// cmd refuses as its working directory: an install there could never run its batch.
bool is_network_path(std::string_view path);

// cmd's command line for the batch: the interpreter's path quoted, AutoRun commands off (/D),
// and the batch named relative to the working directory (the install folder), so that no path
// is read by cmd's command-line parser at all.
std::string windows_interpreter_command_line(std::string_view interpreter);

}  // namespace velmora::update
