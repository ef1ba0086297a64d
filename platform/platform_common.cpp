// The parts of the platform layer that are the same on every OS.
#include <string>
#include <utility>

#include "platform/kept_reads.hpp"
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

std::string too_large_text(std::uint64_t limit) {
  return "larger than " + std::to_string(limit) + " bytes";
}

Result<std::optional<std::string>> read_kept_file(const std::filesystem::path& path,
                                                  std::uint64_t limit) {
  auto file = open_kept(path);
  if (!file) return fail(file.error());
  if (!*file) return std::optional<std::string>();
  if ((*file)->size > limit) return fail(too_large_text(limit));
  // One byte more than allowed tells a file that grew since it was looked at.
  auto text = read_up_to((*file)->handle, 0, limit + 1);
  if (!text) return fail(text.error());
  if (text->size() > limit) return fail(too_large_text(limit));
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<FileTail>> read_kept_tail(const std::filesystem::path& path,
                                               std::uint64_t max_bytes) {
  auto file = open_kept(path);
  if (!file) return fail(file.error());
  if (!*file) return std::optional<FileTail>();
  const std::uint64_t size = (*file)->size;
  const std::uint64_t from = size > max_bytes ? size - max_bytes : 0;
  auto bytes = read_up_to((*file)->handle, from, max_bytes);
  if (!bytes) return fail(bytes.error());
  return std::optional<FileTail>(FileTail{std::move(*bytes), size});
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
