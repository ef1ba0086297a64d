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

// Whole seconds since the Unix epoch; 0 for a clock set before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now);

// Path text with characters that cannot be shown replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

}  // namespace velmora::platform
