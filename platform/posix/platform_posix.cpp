#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/kept_reads.hpp"
#include "platform/platform.hpp"
#include "platform/posix/platform_posix.hpp"
#include "platform/text.hpp"

extern char** environ;

namespace velmora::platform {
namespace {

std::unexpected<std::string> os_fail(int code) {
  return fail(os_error_text(code));
}

// Writes all of `bytes`, going on after partial and interrupted writes.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    // Without this check a write that takes no bytes would repeat forever.
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Opened without following a link at the name itself and without waiting for a pipe's other
// end, then checked: only a regular file is written. It is truncated only after that check.
Status write_with_flags(const std::filesystem::path& path, std::string_view bytes, int flags,
                        FileAccess access) {
  const bool owner = access == FileAccess::owner;
  const int fd =
      ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
             owner ? 0600 : 0644);
  if (fd < 0)
    // A link, a pipe no one reads or a device without its device, a folder.
    return errno == ELOOP || errno == ENXIO || errno == EISDIR ? fail(std::string(kNotRegularFile))
                                                               : os_fail(errno);
  OwnedHandle owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFile));
  // An existing file keeps its mode on open.
  if (owner && ::fchmod(fd, 0600) != 0) return os_fail(errno);
  if (!(flags & O_APPEND) && ::ftruncate(fd, 0) != 0) return os_fail(errno);
  Status written = write_all(fd, bytes);
  if (::close(static_cast<int>(owned.release())) != 0 && written) return os_fail(errno);
  return written;
}

}  // namespace

// On Linux, code 2 gives "No such file or directory (os error 2)".
std::string os_error_text(int code) {
  char buf[256];
  // The GNU variant returns the message, which may or may not be in `buf`.
  const char* msg = ::strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, code);
}

namespace {

// Inode numbers repeat across file systems, so the device must match too.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Result<std::filesystem::path> resolve_exe() {
  constexpr const char* kSelf = "/proc/self/exe";
  std::error_code ec;
  auto path = std::filesystem::read_symlink(kSelf, ec);
  if (ec) return os_fail(ec.value());
  // Once the file has been replaced, the link reads "<path> (deleted)"; the path without the
  // suffix is the install location, unless a file of that very name really is this program.
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string& text = path.native();
  if (text.ends_with(kDeleted)) {
    // stat on the /proc link reaches the running file even when its name is gone. If the literal
    // name leads elsewhere or nowhere, the 10-character suffix is cut: "/opt/app (deleted)"
    // becomes "/opt/app".
    struct stat running {};
    struct stat named {};
    const bool named_is_us = ::stat(kSelf, &running) == 0 && ::stat(text.c_str(), &named) == 0 &&
                             same_file(running, named);
    if (!named_is_us) return std::filesystem::path(text.substr(0, text.size() - kDeleted.size()));
  }
  return path;
}

}  // namespace

// Resolved once, at the first call; later calls return a copy of that result, even a failure.
Result<std::filesystem::path> current_exe() {
  static const Result<std::filesystem::path> exe = resolve_exe();
  return exe;
}

std::optional<std::filesystem::path> environment_path(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

namespace {

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

Status rename_file_when_free(const std::filesystem::path& from, const std::filesystem::path& to,
                             const std::function<void(const std::string&)>&, int,
                             std::chrono::milliseconds) {
  return rename_file(from, to);
}

Result<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return os_fail(errno);
  return identity_of(st);
}

Result<FileIdentity> current_exe_identity() {
  // The link of the process's own executable leads to the running file even after its name has
  // been taken by another one.
  static const Result<FileIdentity> identity = []() -> Result<FileIdentity> {
    struct stat st {};
    if (::stat("/proc/self/exe", &st) != 0) return os_fail(errno);
    return identity_of(st);
  }();
  return identity;
}

// Follows links, so a dangling one counts as missing, as does a path that stat cannot reach.
bool metadata_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads to end of file rather than trusting a reported size, so files under /proc work too. A
// directory opens but fails at the first read.
Result<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_fail(errno);
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_fail(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The name is looked at before it is opened, so that no pipe or device is ever opened, and the file
// opened is checked to be the one looked at.
Result<std::optional<OpenedFile>> open_kept(const std::filesystem::path& path) {
  using Opened = std::optional<OpenedFile>;
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0)
    return errno == ENOENT ? Result<Opened>() : os_fail(errno);
  if (!S_ISREG(named.st_mode)) return fail(std::string(kNotRegularFile));
  OwnedHandle fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return Opened();
    return errno == ELOOP ? fail(std::string(kNotRegularFile)) : os_fail(errno);
  }
  struct stat opened {};
  if (::fstat(static_cast<int>(fd.get()), &opened) != 0) return os_fail(errno);
  if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
    return fail(std::string(kNotRegularFile));
  return Opened(OpenedFile{std::move(fd), static_cast<std::uint64_t>(opened.st_size)});
}

Result<std::string> read_up_to(const OwnedHandle& file, std::uint64_t offset, std::uint64_t limit) {
  const int fd = static_cast<int>(file.get());
  std::string out;
  char buf[16384];
  while (out.size() < limit) {
    const std::size_t want = std::min<std::uint64_t>(sizeof buf, limit - out.size());
    const ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(offset + out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Status write_file(const std::filesystem::path& path, std::string_view bytes, FileAccess access) {
  return write_with_flags(path, bytes, 0, access);
}

Status append_file(const std::filesystem::path& path, std::string_view bytes, FileAccess access) {
  return write_with_flags(path, bytes, O_APPEND, access);
}

Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return os_fail(errno);
  return {};
}

// Replaces an existing `to` in one step; both paths must be on the same file system.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_fail(errno);
  return {};
}

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(program.string());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `storage`, which must not grow from here on, or they
  // could dangle.
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Detached from our terminal and process group (setsid): the child outlives this process.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, storage[0].c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error number, so errno is not consulted.
  if (rc != 0) return os_fail(rc);
  return {};
}

void name_current_thread(std::string_view name) {
  // Linux keeps 15 bytes of a thread name.
  const std::string shortened(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), shortened.c_str());
}

std::uint64_t current_process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

// O_EXCL makes any existing name fail, a dangling link included, so no earlier content is ever
// overwritten.
Result<OutputFile> OutputFile::create_new(const std::filesystem::path& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return os_fail(errno);
  return OutputFile(fd);
}

Status OutputFile::write_all(std::string_view bytes) {
  if (handle_ < 0) return os_fail(EBADF);
  return platform::write_all(static_cast<int>(handle_), bytes);
}

// Only a hint to start writing the range out: errors are dropped, and durability still takes
// sync().
void OutputFile::start_writeback(std::uint64_t offset, std::uint64_t length) {
#ifdef __linux__
  if (handle_ >= 0) {
    (void)::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(offset),
                            static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
  }
#else
  (void)offset;
  (void)length;
#endif
}

Status OutputFile::sync() {
  if (handle_ < 0) return os_fail(EBADF);
  while (::fsync(static_cast<int>(handle_)) != 0) {
    if (errno != EINTR) return os_fail(errno);
  }
  return {};
}

// The handle becomes -1 before the system call, so a second close does nothing, even after a
// failure, and cannot hit a descriptor number that has since been reused.
Status OutputFile::close() {
  if (handle_ < 0) return {};
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::close(fd) != 0) return os_fail(errno);
  return {};
}

// File names may hold any bytes but NUL and '/', so the result is for showing and may not open the
// file.
std::string display(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

}  // namespace velmora::platform
