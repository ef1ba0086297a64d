#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

// What only the Windows side of the core asks of the platform layer: the installer batch's start
// through cmd, the file that names the instance lock's holder, and the front channel's pipe
// name. Included only by code built for Windows; declares nothing that needs a Windows header.
namespace velmora::platform {

// How spawn_command_line starts a program.
struct SpawnOptions {
  std::filesystem::path working_dir;  // empty: the caller's
  EnvironmentEntries environment;     // added to (or replacing) the caller's environment
  bool hidden = false;                // no window, no console
  // When set, the started process's id and creation time are written to this file before it
  // runs a single instruction (it is started suspended); FileLock::held_elsewhere reads them.
  std::filesystem::path process_record;
};

// Starts `program` with a complete command line, as Windows passes one (its quoting is the
// caller's: the C runtime and cmd read command lines differently). Does not wait; no handle is
// kept.
Status spawn_command_line(const std::filesystem::path& program, std::string_view command_line,
                          const SpawnOptions& options);

// The folder of the system's own programs (where "cmd.exe" lives).
Result<std::filesystem::path> system_directory();

// Where the holder of the lock file `lock_path` writes its process id (see FileLock): the same
// name with the extension ".pid".
std::filesystem::path lock_holder_file(const std::filesystem::path& lock_path);

// The name of the pipe a launcher in `folder` listens on (for tests of its access rules).
Result<std::wstring> front_channel_name(const std::filesystem::path& folder,
                                        std::string_view app_id);

}  // namespace velmora::platform
