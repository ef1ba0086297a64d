#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

// Operating-system services used by the core. Implemented per OS (posix/ now, win32/ later);
// nothing here includes an OS header.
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

// Names the calling thread for debuggers and process lists (may be cut to the OS's limit).
void name_current_thread(std::string_view name);

// Id of this process.
std::uint64_t current_process_id();

// A file opened for writing piece by piece (created if missing, truncated if present). Closed
// when destroyed; close() reports what closing found.
class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all bytes, going on after partial and interrupted writes; a write that accepts
  // nothing is "failed to write whole buffer".
  Status write_all(std::string_view bytes);
  Status close();

 private:
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// Whole seconds since the Unix epoch; 0 for a clock set before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now);

// Path text with characters that cannot be shown replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

}  // namespace velmora::platform
