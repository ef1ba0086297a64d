#include "update/update_log.hpp"

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "update/executable_dir.hpp"
#include "update/update_files.hpp"

namespace velmora::update {

std::string log_line(std::chrono::system_clock::time_point now, std::string_view message) {
  return fmt::format("[{}] {}\n", platform::unix_seconds(now), message);
}

std::filesystem::path log_path(const Result<std::filesystem::path>& executable) {
  if (const auto dir = executable_dir(executable)) return *dir / kUpdateLogName;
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

void trim_log(const std::filesystem::path& file, std::uint64_t kept) {
  // One byte more than is kept tells whether the kept part starts a line.
  const auto tail = platform::read_kept_tail(file, kept + 1);
  if (!tail || !*tail || (*tail)->size <= kept) return;
  const std::string& bytes = (*tail)->bytes;
  const auto line_end = bytes.find('\n');
  const std::string_view lines = line_end == std::string::npos
                                     ? std::string_view()
                                     : std::string_view(bytes).substr(line_end + 1);
  // Beside the log under a name of its own, then renamed over it; a file left by a crash there is
  // replaced.
  std::filesystem::path cut = file;
  cut += ".cut";
  (void)platform::remove_file(cut);
  auto out = platform::OutputFile::create_new(cut);
  if (!out) return;
  Status written = out->write_all(lines);
  if (written) written = out->close();
  if (written) written = platform::rename_file(cut, file);
  if (!written) (void)platform::remove_file(cut);
}

}  // namespace velmora::update
