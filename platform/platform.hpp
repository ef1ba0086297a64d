#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

// Operating-system services used by the core. Implemented per OS (posix/, win32/), with the
// OS-neutral parts beside this header; nothing here includes an OS header.
namespace velmora::platform {

// The system's message for an OS error code, then " (os error N)".
std::string os_error_text(int code);

// Absolute path of the running executable, resolved on the first call and the same for the rest
// of the process: a file moved over it later does not change it (and it never carries the
// suffix " (deleted)" that the system shows for a replaced file).
Result<std::filesystem::path> current_exe();

// An environment variable's value as a path, exactly as the system holds it (POSIX: its bytes;
// Windows: its UTF-16 text); nullopt when it is unset or empty.
std::optional<std::filesystem::path> environment_path(std::string_view name);

// Whether the file-system metadata of a path can be read (file, directory, anything).
bool metadata_exists(const std::filesystem::path& path);
bool is_regular_file(const std::filesystem::path& path);

Result<std::string> read_file(const std::filesystem::path& path);

// Which file a name stands for, not following a link at the name itself. POSIX: its device and
// inode; Windows: its volume's serial number and its file id.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file_high = 0;
  std::uint64_t file_low = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
Result<FileIdentity> file_identity(const std::filesystem::path& path);

// The identity of the file this process was started from, taken on the first call and the same
// for the rest of the process: main asks for it at start, before anything can replace the file.
Result<FileIdentity> current_exe_identity();

// The files the launcher keeps beside its executable may have been replaced by anything. The
// calls below never follow a link at the file's own name (POSIX: O_NOFOLLOW; Windows: a reparse
// point is opened as itself) and never wait on a pipe or a device (POSIX: O_NONBLOCK): anything
// but a regular file is refused with kNotRegularFile.
inline constexpr std::string_view kNotRegularFile = "not a regular file";
// "larger than {limit} bytes"
std::string too_large_text(std::uint64_t limit);

// The whole file when it is a regular file of at most `limit` bytes (more: too_large_text);
// nullopt when nothing has that name.
Result<std::optional<std::string>> read_kept_file(const std::filesystem::path& path,
                                                  std::uint64_t limit);

// The end of a kept file: its last `max_bytes` (all of it when it is smaller) and its size.
struct FileTail {
  std::string bytes;
  std::uint64_t size = 0;
};
Result<std::optional<FileTail>> read_kept_tail(const std::filesystem::path& path,
                                               std::uint64_t max_bytes);

// Who may read and write a file that is written. POSIX: `owner` makes it (and keeps it) 0600;
// Windows: files take their folder's access list either way (per-user installs).
enum class FileAccess { everyone, owner };

// Create or truncate, write everything, close. Only ever into a regular file (see above).
Status write_file(const std::filesystem::path& path, std::string_view bytes,
                  FileAccess access = FileAccess::everyone);
// Open for appending (create if missing), write everything, close. Only ever into a regular
// file (see above).
Status append_file(const std::filesystem::path& path, std::string_view bytes,
                   FileAccess access = FileAccess::everyone);
Status remove_file(const std::filesystem::path& path);
// Gives `from` the name `to` in one step, replacing a file of that name (Windows: written
// through to the disk before it returns).
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// rename_file, tried again while another program holds one of the files for a moment (Windows: a
// sharing violation or access denied, as a virus scanner examining a new executable causes; POSIX
// knows no such hold and tries once): up to `tries` tries, `pause` apart, with `on_wait` told the
// error before each pause.
Status rename_file_when_free(const std::filesystem::path& from, const std::filesystem::path& to,
                             const std::function<void(const std::string&)>& on_wait, int tries = 10,
                             std::chrono::milliseconds pause = std::chrono::seconds(1));

// Environment entries (name, value), UTF-8, as a started program gets them.
using EnvironmentEntries = std::vector<std::pair<std::string, std::string>>;

// Names the calling thread for debuggers and process lists (may be cut to the OS's limit).
void name_current_thread(std::string_view name);

// Id of this process.
std::uint64_t current_process_id();

// A new file opened for writing piece by piece. Closed when destroyed; close() reports what
// closing found.
class OutputFile {
 public:
  // A file that did not exist before (POSIX: readable and writable by this user only). Fails
  // when the name is taken by anything, a symbolic link or junction included, so no one else can
  // hold it open first.
  static Result<OutputFile> create_new(const std::filesystem::path& path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all bytes, going on after partial and interrupted writes; a write that accepts
  // nothing is "failed to write whole buffer".
  Status write_all(std::string_view bytes);
  // Starts handing `length` bytes from `offset` to the storage device without waiting for them,
  // so that a later sync() has little left to do. Only a hint: systems without it do nothing.
  void start_writeback(std::uint64_t offset, std::uint64_t length);
  // Hands everything written so far to the storage device.
  Status sync();
  Status close();

 private:
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// A system handle (file descriptor, HANDLE) owned by one object: moved, never copied, closed
// when destroyed.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(std::intptr_t value) : value_(value) {}
  OwnedHandle(OwnedHandle&& other) noexcept : value_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = other.release();
    }
    return *this;
  }
  ~OwnedHandle() { reset(); }

  bool valid() const { return value_ != -1; }
  std::intptr_t get() const { return value_; }
  // Gives the handle up without closing it.
  std::intptr_t release() { return std::exchange(value_, -1); }
  void reset();

 private:
  std::intptr_t value_ = -1;
};

// An exclusive lock on a file, held until it is destroyed or the process ends. Other processes
// can wait for it. Not inherited by started programs.
//
// POSIX: flock. Windows: the file held open without sharing, so anyone can test the lock by
// trying to write it; the holder also writes its process id and CR LF to the file of the same
// name with the extension ".pid" (lock_holder_file in platform/win32/), since a batch file cannot
// read a file that is held open. The id file stays when the lock is released: the installer deletes
// it before it starts a new version, so an id there with the lock free means that version has
// exited, and an id there with the lock held names the process to end if it never confirms.
inline constexpr std::string_view kForeignLockFile = "the lock file belongs to another user";

class FileLock {
 public:
  // Takes the lock, creating the file when it is missing (it is never deleted; POSIX: readable
  // and writable by its owner only). nullopt when another process holds it; an error when the
  // file can be neither created nor opened, is anything but a regular file (kNotRegularFile),
  // or (POSIX) belongs to another user (kForeignLockFile).
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

 private:
  explicit FileLock(OwnedHandle handle) : handle_(std::move(handle)) {}
  OwnedHandle handle_;
};

// A local channel on which the program running from one folder hears "come to the front" from
// a later start in the same folder. Channels of different folders, programs (`app_id`) and
// users are apart, and requests of other users are ignored. A folder's channel is named by the
// file of its instance lock. POSIX: a unix socket in a folder only this user may enter
// ($XDG_RUNTIME_DIR, else "{tmp}/{app_id}-{uid}", owner and mode checked), both ends checking the
// other's user; Windows: a named pipe for this user alone, its name holding a random token that
// the lock's holder writes beside the lock, so no one else can work it out and take it first.
class FrontChannel {
 public:
  // Starts listening. Requests that arrive before serve() wait for it. `lock_file` is the
  // folder's instance lock, which this process holds.
  static Result<FrontChannel> open(const std::filesystem::path& lock_file, std::string_view app_id);

  // Calls `on_request` once per request, on a thread of its own, for the rest of the process.
  // The channel object gives up its listener to that thread.
  Status serve(std::function<void()> on_request);

 private:
  explicit FrontChannel(OwnedHandle handle) : handle_(std::move(handle)) {}
  OwnedHandle handle_;
};

// Whether the lock file `path` is held by the setup program or its uninstaller rather than by a
// launcher. Windows: setup holds the file open for writing yet shares it for reading, which a
// launcher, holding it without any sharing, never does. POSIX: false; there is no setup program.
bool held_by_setup(const std::filesystem::path& path);

inline constexpr std::string_view kForeignFrontChannel =
    "the front channel belongs to another user";

// Asks the program listening for the folder of `lock_file` to come to the front. Fails with
// kForeignFrontChannel when the listener runs as another user, who may have taken the channel's
// name first.
Status request_front(const std::filesystem::path& lock_file, std::string_view app_id);

// Whole seconds since the Unix epoch; 0 for a clock set before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now);

// Path text with characters that cannot be shown replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

// The path as UTF-8 text; nullopt when it holds something that is not text (bytes that are not
// UTF-8 on POSIX, an unpaired surrogate on Windows).
std::optional<std::string> path_text(const std::filesystem::path& path);
// A path from UTF-8 text (paths travel through the page as JSON text). Never uses the ANSI code
// page on Windows.
std::filesystem::path path_from_text(std::string_view text);

}  // namespace velmora::platform
