/*
 * Appends timestamped lines to the update log, finding the executable's directory anew on each
 * update_log call and dropping a line when the clock, the formatting or the write fails.
 */
#include "update/update_log.hpp"

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "update/update_files.hpp"

namespace velmora::update {

std::string log_line(std::chrono::system_clock::time_point now, std::string_view message) {
  return fmt::format("[{}] {}\n", platform::unix_seconds(now), message);
}

std::filesystem::path log_path(const Result<std::filesystem::path>& executable) {
  // A bare file name has no parent path and gets the relative log name, just like a failed lookup.
  if (executable && executable->has_parent_path())
    return executable->parent_path() / kUpdateLogName;
  return std::filesystem::path(kUpdateLogName);
}

void UpdateLog::operator()(std::string_view message) const {
  try {
    (void)platform::append_file(file, log_line(clock(), message));
  } catch (...) {
    // The log must never stop the check.
  }
}

void update_log(std::string_view message) {
  UpdateLog{log_path(platform::current_exe())}(message);
}

}  // namespace velmora::update
