#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace velmora::update {

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

// How many characters of one value (a version, an address, an error) a log line shows: a
// manifest may hold a million of them. A longer value is cut there and marked.
inline constexpr std::size_t kLoggedValueChars = 200;
inline constexpr std::string_view kCutMark = "…(cut)";
std::string log_value(std::string_view value);

// The longest message a line holds, in bytes; a longer one is cut the same way.
inline constexpr std::size_t kLoggedMessageBytes = 4096;

// "[{whole Unix seconds}] {message}\n"; a time before 1970 gives 0.
std::string log_line(std::chrono::system_clock::time_point now, std::string_view message);

// "velmora-update.log" in the executable's directory, or the relative "velmora-update.log"
// when that directory is unknown.
std::filesystem::path log_path(const Result<std::filesystem::path>& executable);

// Appends lines to one log file: opened, written and closed per line, never through a link and
// never into anything but a regular file. Every failure is ignored; the line is then lost. A log
// grown beyond kLogWrittenBytes is cut back to kLogKeptBytes right away, so no single start can
// fill the disk.
struct UpdateLog {
  std::filesystem::path file;
  SystemClock clock = [] { return std::chrono::system_clock::now(); };

  void operator()(std::string_view message) const;
};

// The program's update log: beside the running executable, with the system clock.
void update_log(std::string_view message);

// How much of the log a start keeps.
inline constexpr std::uint64_t kLogKeptBytes = 256 * 1024;
// How far the log may grow while it is written.
inline constexpr std::uint64_t kLogWrittenBytes = 2 * kLogKeptBytes;

// Cuts the log `file` down to its last whole lines within `kept` bytes when it has grown beyond
// that; the cut log replaces the old one in one rename. Nothing happens when the file is missing,
// smaller, or anything but a regular file.
void trim_log(const std::filesystem::path& file, std::uint64_t kept = kLogKeptBytes);

}  // namespace velmora::update
