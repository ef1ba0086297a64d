// The file lock and the front channel on Linux: flock on a file only its owner may open, and a
// unix socket in a folder only this user may enter ($XDG_RUNTIME_DIR, else a folder of the user's
// own in the temporary folder), so that no other user can take or even reach its name; each side
// still checks the other's user.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/front_listener.hpp"
#include "platform/posix/platform_posix.hpp"

namespace velmora::platform {
namespace {

std::unexpected<std::string> os_fail(int code) {
  return fail(os_error_text(code));
}

struct SocketAddress {
  sockaddr_un addr{};
  socklen_t length = 0;
};

// A folder this user owns and no one else may enter, made when missing.
Result<std::string> private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) return os_fail(errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return os_fail(errno);
  // Someone else's folder (or a link to one) at that name is never used.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)))
    return fail(std::string(kForeignFrontChannel));
  return path;
}

// Where this user's channels live: the session's runtime folder, which the system makes for
// this user alone, else a folder of this user's own in the temporary folder.
Result<std::string> channel_folder(std::string_view app_id) {
  std::string base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime && *runtime == '/' && ::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == ::geteuid() && !(st.st_mode & (S_IRWXG | S_IRWXO))) {
    base = runtime;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    auto own = private_folder(
        fmt::format("{}/{}-{}", tmp && *tmp == '/' ? tmp : "/tmp", app_id, ::geteuid()));
    if (!own) return own;
    base = *own;
  }
  return private_folder(fmt::format("{}/{}-front", base, app_id));
}

// The folder is named by its device and inode, so every spelling of its path (links, "..")
// meets on one channel, and a name stays short enough for a socket address.
Result<SocketAddress> front_address(const std::filesystem::path& folder, std::string_view app_id) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return os_fail(errno);
  const auto channels = channel_folder(app_id);
  if (!channels) return fail(channels.error());
  const std::string name =
      fmt::format("{}/{:x}-{:x}", *channels, static_cast<std::uint64_t>(st.st_dev),
                  static_cast<std::uint64_t>(st.st_ino));
  SocketAddress a;
  a.addr.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof a.addr.sun_path) return os_fail(ENAMETOOLONG);
  std::memcpy(a.addr.sun_path, name.data(), name.size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  return a;
}

// Whether the process at the other end of a connected unix socket runs as this user (for a
// client: the user that made the listening socket).
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == ::geteuid();
}

class SocketListener final : public FrontListener {
 public:
  explicit SocketListener(OwnedHandle socket) : socket_(std::move(socket)) {}

  Result<FrontVisit> next() override {
    for (;;) {
      const int connection =
          ::accept4(static_cast<int>(socket_.get()), nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return os_fail(errno);
      }
      // The connection itself is the request; nothing is read from it. Only this user's
      // launchers may raise the window.
      const bool own = peer_is_this_user(connection);
      ::close(connection);
      return own ? FrontVisit::request : FrontVisit::ignored;
    }
  }

 private:
  OwnedHandle socket_;
};

}  // namespace

Result<std::unique_ptr<FrontListener>> front_listener(OwnedHandle handle) {
  if (!handle.valid()) return os_fail(EBADF);
  return std::make_unique<SocketListener>(std::move(handle));
}

void OwnedHandle::reset() {
  if (valid()) ::close(static_cast<int>(release()));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  // Owner only: anyone who can open the file can hold the lock.
  // Never through a link, never waiting for a pipe's other end.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, S_IRUSR | S_IWUSR);
  // In a folder this user cannot write, an existing lock file still locks when read only.
  if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
    fd = ::open(path.c_str(), O_RDONLY | kFlags);
  if (fd < 0) return errno == ELOOP ? fail(std::string(kNotRegularFile)) : os_fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return os_fail(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(std::string(kNotRegularFile));
  }
  // Another user's file is theirs to hold whenever they like.
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    return fail(std::string(kForeignLockFile));
  }
  // A file left by an older build may still be readable by all.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) (void)::fchmod(fd, S_IRUSR | S_IWUSR);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<FileLock>{};
    return os_fail(err);
  }
  return std::optional<FileLock>{FileLock(OwnedHandle(fd))};
}

Result<bool> locked_elsewhere(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return errno == ELOOP ? fail(std::string(kNotRegularFile)) : os_fail(errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(std::string(kNotRegularFile));
  }
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);  // releases the lock if this took it
  if (rc == 0) return false;
  if (err == EWOULDBLOCK) return true;
  return os_fail(err);
}

Result<FrontChannel> FrontChannel::open(const std::filesystem::path& lock_file,
                                        std::string_view app_id) {
  auto address = front_address(lock_file.parent_path(), app_id);
  if (!address) return fail(address.error());
  OwnedHandle socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return os_fail(errno);
  const int fd = static_cast<int>(socket.get());
  // A socket left by an earlier launcher of this folder: whoever holds the folder's lock (this
  // process) is the only one that listens there.
  struct stat left {};
  if (::lstat(address->addr.sun_path, &left) == 0 && S_ISSOCK(left.st_mode))
    (void)::unlink(address->addr.sun_path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address->addr), address->length) != 0 ||
      ::listen(fd, 8) != 0) {
    return os_fail(errno);
  }
  return FrontChannel(std::move(socket));
}

Status request_front(const std::filesystem::path& lock_file, std::string_view app_id) {
  auto address = front_address(lock_file.parent_path(), app_id);
  if (!address) return fail(address.error());
  OwnedHandle socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return os_fail(errno);
  const int fd = static_cast<int>(socket.get());
  int rc = 0;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address->addr), address->length);
  } while (rc != 0 && errno == EINTR);
  // No socket at the name: no one listens there (yet).
  if (rc != 0) return os_fail(errno == ENOENT ? ECONNREFUSED : errno);
  // Another user may have taken the name first: that is no launcher of ours.
  if (!peer_is_this_user(fd)) return fail(std::string(kForeignFrontChannel));
  return {};
}

}  // namespace velmora::platform
