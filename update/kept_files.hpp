#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/update_log.hpp"

// The files the launcher keeps beside its executable and in its assets folder may have been
// replaced by anything: a link, a folder, a pipe, a file far larger than what it holds. Each is
// read only when it is a regular file of a size fit for what it holds; anything else is said
// once in the log and treated as absent, and no start waits on it.
namespace velmora::update {

// How much each may hold ("updater.json" and "latest.json": kMaxJsonBytes).
inline constexpr std::uint64_t kMaxInstallingRecordBytes = 4 * 1024;
inline constexpr std::uint64_t kMaxSkippedVersionsBytes = 64 * 1024;
inline constexpr std::uint64_t kMaxProcessRecordBytes = 256;

// The whole text of `file`; nullopt when it is missing or left aside (logged).
std::optional<std::string> read_kept_file(const std::filesystem::path& file, std::uint64_t limit,
                                          const UpdateLog& log);

// Logs "{file}: {why}; treated as absent", once per file in this process, however often the file
// is met.
void report_file_left_aside(const std::filesystem::path& file, std::string_view why,
                            const UpdateLog& log);

}  // namespace velmora::update
