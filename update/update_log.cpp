#include "update/update_log.hpp"

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "update/executable_dir.hpp"
#include "update/update_files.hpp"

namespace velmora::update {
namespace {

// `text` up to `max_chars` characters and `max_bytes` bytes, never inside a character; what is
// left off is marked.
std::string cut_text(std::string_view text, std::size_t max_chars, std::size_t max_bytes) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size(); ++chars) {
    const std::size_t size = decode_utf8(text.substr(end)).size;
    if (chars == max_chars || end + size > max_bytes)
      return std::string(text.substr(0, end)) + std::string(kCutMark);
    end += size;
  }
  return std::string(text);
}

}  // namespace

std::string log_value(std::string_view value) {
  return cut_text(value, kLoggedValueChars, std::string_view::npos);
}

std::string log_line(std::chrono::system_clock::time_point now, std::string_view message) {
  return fmt::format("[{}] {}\n", platform::unix_seconds(now),
                     cut_text(message, std::string_view::npos, kLoggedMessageBytes));
}

std::filesystem::path log_path(const Result<std::filesystem::path>& executable) {
  if (const auto dir = executable_dir(executable)) return *dir / kUpdateLogName;
  return std::filesystem::path(kUpdateLogName);
}

void UpdateLog::operator()(std::string_view message) const {
  try {
    if (!platform::append_file(file, log_line(clock(), message))) return;
    std::error_code ec;
    if (const auto size = std::filesystem::file_size(file, ec); !ec && size > kLogWrittenBytes)
      trim_log(file);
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
