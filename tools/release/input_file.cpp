/*
 * Opens a publisher's files and reads them whole, by their first bytes or line by line. Every read
 * starts with open_input, which checks the file type and records the size; read_from then fills a
 * string by offset, while for_each_line reads on from the start in pieces of 64 KiB.
 */
#include "tools/release/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

namespace velmora::release {
namespace {

Result<std::string> read_from(const InputFile& file, const std::filesystem::path& path,
                              std::uint64_t count) {
  // The size taken at opening caps the buffer, so a huge `count` allocates no more than the file
  // held then, and bytes appended later are not read.
  std::string out(static_cast<std::size_t>(std::min(count, file.size)), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    // pread may return less than asked, so each round goes on at `done`.
    const ssize_t n = ::pread(static_cast<int>(file.handle.get()), out.data() + done,
                              out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("{}: {}", path.string(), platform::os_error_text(errno)));
    // The file became shorter since it was opened; the resize below cuts off the unread zeros.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

}  // namespace

std::string not_regular_text(const std::filesystem::path& path) {
  return fmt::format("{}: not a regular file", path.string());
}

Result<InputFile> open_input(const std::filesystem::path& path) {
  platform::OwnedHandle fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid())
    return fail(fmt::format("{}: {}", path.string(), platform::os_error_text(errno)));
  const int raw = static_cast<int>(fd.get());
  struct stat info {};
  // Asking the descriptor instead of the path makes the check apply to the very file that is read,
  // even if the name is replaced meanwhile.
  if (::fstat(raw, &info) != 0)
    return fail(fmt::format("{}: {}", path.string(), platform::os_error_text(errno)));
  if (!S_ISREG(info.st_mode)) return fail(not_regular_text(path));
  // A regular file never blocks; the flag only mattered for opening.
  ::fcntl(raw, F_SETFL, ::fcntl(raw, F_GETFL) & ~O_NONBLOCK);
  return InputFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

Result<std::string> read_input(const std::filesystem::path& path, std::uint64_t limit) {
  auto file = open_input(path);
  if (!file) return fail(file.error());
  // Refused by size before a buffer is allocated.
  if (file->size > limit)
    return fail(fmt::format("{}: {}", path.string(), platform::too_large_text(limit)));
  return read_from(*file, path, limit);
}

Result<std::string> read_input_head(const std::filesystem::path& path, std::uint64_t count) {
  auto file = open_input(path);
  if (!file) return fail(file.error());
  return read_from(*file, path, count);
}

Status for_each_line(const std::filesystem::path& path,
                     const std::function<void(std::string_view)>& take) {
  auto file = open_input(path);
  if (!file) return fail(file.error());
  // Holds the start of a line whose LF has not been read yet, so it grows as long as the longest
  // line.
  std::string pending;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(file->handle.get()), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("{}: {}", path.string(), platform::os_error_text(errno)));
    if (n == 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      // The view points into `pending`, so `take` must not keep it after it returns. Lines already
      // taken stay taken if a later read fails.
      take(std::string_view(pending).substr(start, end - start));
      start = end + 1;
    }
    // After "a\nb\nc" the lines "a" and "b" have been taken and "c" stays for the next piece.
    pending.erase(0, start);
  }
  // A last line without an LF still counts; a file that ends in an LF yields no extra empty line.
  if (!pending.empty()) take(pending);
  return {};
}

}  // namespace velmora::release
