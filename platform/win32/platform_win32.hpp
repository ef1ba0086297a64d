#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
  // When set, the started process's identity is written to this file (process_record_text)
  // before it runs a single instruction (it is started suspended).
  std::filesystem::path process_record;
};

// One process, told apart from a later one that is given the same id by its creation time
// (FILETIME ticks).
struct ProcessIdentity {
  std::uint64_t id = 0;
  std::uint64_t created = 0;
  bool operator==(const ProcessIdentity&) const = default;
};

// "{id} {created}" and CR LF, as SpawnOptions::process_record is written.
std::string process_record_text(const ProcessIdentity& process);
// The identity such a text names; nullopt for anything else.
std::optional<ProcessIdentity> parse_process_record(std::string_view text);

// This process's identity.
Result<ProcessIdentity> current_process_identity();

// Whether that very process still runs: false when it has ended, never ran, its id now names a
// later process, or it is another user's.
Result<bool> process_alive(const ProcessIdentity& process);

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

// The name of the pipe the holder of the instance lock `lock_file` listens on, with the token it
// wrote beside the lock ("{lock}.front").
Result<std::wstring> front_channel_name(const std::filesystem::path& lock_file,
                                        std::string_view app_id);

}  // namespace velmora::platform
