#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

// Operating-system services used by the core. Implemented per OS (posix/, win32/), with the
// OS-neutral parts beside this header; nothing here includes an OS header.
namespace velmora::platform {

// The system's message for an OS error code, then " (os error N)".
std::string os_error_text(int code);

// Absolute path of the running executable.
Result<std::filesystem::path> current_exe();

// Whether the file-system metadata of a path can be read (file, directory, anything).
bool metadata_exists(const std::filesystem::path& path);
bool is_regular_file(const std::filesystem::path& path);

Result<std::string> read_file(const std::filesystem::path& path);
// Create or truncate, write everything, close.
Status write_file(const std::filesystem::path& path, std::string_view bytes);
// Open for appending (create if missing), write everything, close.
Status append_file(const std::filesystem::path& path, std::string_view bytes);
Status remove_file(const std::filesystem::path& path);

// Starts a program with an argument list; does not wait and keeps no handle to it.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Environment entries (name, value), UTF-8.
using EnvironmentEntries = std::vector<std::pair<std::string, std::string>>;

// How spawn_command_line starts a program.
struct SpawnOptions {
  std::filesystem::path working_dir;  // empty: the caller's
  EnvironmentEntries environment;     // added to (or replacing) the caller's environment
  bool hidden = false;                // no window, no console (Windows)
};

// Starts `program` with a complete command line, as Windows passes one (its quoting is the
// caller's: the C runtime and cmd read command lines differently). Does not wait; no handle is
// kept. Windows only.
Status spawn_command_line(const std::filesystem::path& program, std::string_view command_line,
                          const SpawnOptions& options);

// The folder of the system's own programs (where "cmd.exe" lives). Windows only.
Result<std::filesystem::path> system_directory();

// Names the calling thread for debuggers and process lists (may be cut to the OS's limit).
void name_current_thread(std::string_view name);

// Id of this process.
std::uint64_t current_process_id();

// A file opened for writing piece by piece (created if missing, truncated if present). Closed
// when destroyed; close() reports what closing found.
class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& path);
  // Creates a file that must not exist yet (a link or junction of that name is not followed);
  // for staging a download under a private name. Windows only for now.
  static Result<OutputFile> create_new(const std::filesystem::path& path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all bytes, going on after partial and interrupted writes; a write that accepts
  // nothing is "failed to write whole buffer".
  Status write_all(std::string_view bytes);
  // Hands everything written to the disk.
  Status sync();
  Status close();

 private:
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// Whole seconds since the Unix epoch; 0 for a clock set before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now);

// Path text with characters that cannot be shown replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

// The path as UTF-8 text; nullopt when it holds something that is not text (bytes that are not
// UTF-8 on POSIX, an unpaired surrogate on Windows).
std::optional<std::string> path_text(const std::filesystem::path& path);
// A path from UTF-8 text (paths travel through the page as JSON text). Never uses the ANSI code
// page on Windows.
std::filesystem::path path_from_text(std::string_view text);

// Services of the install road, implemented for Windows here (win32/); the POSIX forms live with
// the launcher's own lock and staging code.

// A lock on a file held for the life of the object, so that one install folder runs one
// launcher and the installer can wait for the running one to end. On Windows the file is held
// open without sharing (anyone can test the lock by trying to write it), and the holder writes
// its process id and CR LF to the file of the same name with the extension ".pid"
// ("velmora-instance.pid"). The id file stays when the lock is released: the installer deletes
// it before it starts a new version, so an id there with the lock free means that version has
// exited, and an id there with the lock held names the process to end if it never confirms.
class InstanceLock {
 public:
  // The lock, nullopt when another process holds it, or the error's text.
  static Result<std::optional<InstanceLock>> try_take(const std::filesystem::path& path);
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // Where the holder's process id is written.
  static std::filesystem::path holder_file(const std::filesystem::path& lock_path);

 private:
  explicit InstanceLock(std::intptr_t handle) : handle_(handle) {}
  void release();
  std::intptr_t handle_ = -1;
};

// Renames `from` to `to`, replacing `to`, written through to the disk before it returns.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether a file can be created (and deleted again) in `dir`: tried with a probe file.
bool folder_writable(const std::filesystem::path& dir);

}  // namespace velmora::platform
