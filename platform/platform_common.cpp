// The parts of the platform layer that are the same on every OS.
#include <utility>

#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace velmora::platform {

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  (void)close();
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  return secs.count() < 0 ? 0 : static_cast<std::uint64_t>(secs.count());
}

std::optional<std::string> path_text(const std::filesystem::path& path) {
  try {
    // UTF-8 from the native form: the bytes themselves on POSIX, converted from UTF-16 on
    // Windows (an unpaired surrogate throws there).
    const std::u8string text = path.u8string();
    std::string out(text.begin(), text.end());
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::filesystem::path path_from_text(std::string_view text) {
  // Through char8_t the library reads the text as UTF-8, never in the ANSI code page.
  const std::string valid = utf8_lossy(text);
  return std::filesystem::path(std::u8string(valid.begin(), valid.end()));
}

}  // namespace velmora::platform
