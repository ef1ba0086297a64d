// Files on Windows: wide paths only, opened with read, write and delete sharing so that the
// launcher never blocks a scanner, a backup or the installer.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "platform/kept_reads.hpp"
#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

using win32::last_error;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

std::intptr_t as_int(HANDLE h) {
  return reinterpret_cast<std::intptr_t>(h);
}

// Closes the handle when the scope ends (the whole-file operations).
struct HandleCloser {
  // Must be an open handle: callers test for INVALID_HANDLE_VALUE before they build a closer.
  HANDLE handle;
  ~HandleCloser() { ::CloseHandle(handle); }
};

Status write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in 32 bits, so a longer buffer goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes writes of 1, 1 and 0.5 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
    // A write that succeeds without taking a byte would otherwise repeat forever.
    if (written == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(written);
  }
  return {};
}

DWORD attributes(const std::filesystem::path& path) {
  return ::GetFileAttributesW(path.c_str());
}

// A folder, a reparse point (link, junction) or a device is no regular file.
constexpr DWORD kNotRegular =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

// Whether an open handle is a regular file on a disk, and its size.
Result<std::uint64_t> regular_size(HANDLE file) {
  if (::GetFileType(file) != FILE_TYPE_DISK) return fail(std::string(kNotRegularFile));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return last_error();
  if (info.dwFileAttributes & kNotRegular) return fail(std::string(kNotRegularFile));
  // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301 bytes.
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// Opened as itself when it is a reparse point, and only written when it is a regular file; it is
// truncated only after that check.
Status write_whole(const std::filesystem::path& path, std::string_view bytes, DWORD access,
                   bool truncate) {
  // Looks at the name first, so that something already known not to be a regular file is not
  // opened for writing. A missing name passes, since OPEN_ALWAYS creates it; the handle is checked
  // again because the name may have changed hands in between.
  const DWORD named = attributes(path);
  if (named != INVALID_FILE_ATTRIBUTES && (named & kNotRegular))
    return fail(std::string(kNotRegularFile));
  HANDLE file =
      ::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  Status written;
  // No return between here and CloseHandle, so the handle is closed on every path. SetEndOfFile
  // cuts at the file pointer, which stands at 0 on a fresh handle, and so empties the file.
  if (auto size = regular_size(file); !size) {
    written = fail(size.error());
  } else if (truncate && !::SetEndOfFile(file)) {
    written = last_error();
  } else {
    written = write_all(file, bytes);
  }
  // A failed close is reported only when the write went well; otherwise the earlier error is kept.
  if (!::CloseHandle(file) && written) return last_error();
  return written;
}

}  // namespace

// The attributes are those of a link itself, so a link whose target is gone still counts as
// existing.
bool metadata_exists(const std::filesystem::path& path) {
  return attributes(path) != INVALID_FILE_ATTRIBUTES;
}

// Reparse points are not excluded here, unlike in kNotRegular: a link to a file passes this test,
// yet open_kept() and write_file() refuse it.
bool is_regular_file(const std::filesystem::path& path) {
  const DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

// Backup semantics let a folder be opened too, and a link gives its own identity, not its
// target's.
Result<FileIdentity> file_identity(const std::filesystem::path& path) {
  // Only the attributes: a file held open without sharing by anyone still tells its id.
  HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  const HandleCloser closer{file};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return last_error();
  // Two paths name the same file when all three numbers agree, so hard links to one file compare
  // equal.
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

Result<FileIdentity> current_exe_identity() {
  // Worked out once, on the first call; later calls get the same answer, a failure included.
  static const Result<FileIdentity> identity = []() -> Result<FileIdentity> {
    const auto exe = current_exe();
    if (!exe) return fail(exe.error());
    return file_identity(*exe);
  }();
  return identity;
}

// Follows links, unlike open_kept(). An error part way through drops what was read so far.
Result<std::string> read_file(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  HandleCloser closer{file};
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buf, sizeof buf, &n, nullptr)) return last_error();
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// Three outcomes: an empty optional when there is no such file, an error when it cannot be opened
// or is not regular, else the open handle with its size.
Result<std::optional<OpenedFile>> open_kept(const std::filesystem::path& path) {
  using Opened = std::optional<OpenedFile>;
  const DWORD named = attributes(path);
  if (named == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // A missing parent folder counts as a missing file as well.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Opened();
    return fail(os_error_text(static_cast<int>(error)));
  }
  if (named & kNotRegular) return fail(std::string(kNotRegularFile));
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // The file may have gone since its attributes were read; that is still "no such file", not an
    // error.
    if (error == ERROR_FILE_NOT_FOUND) return Opened();
    return fail(os_error_text(static_cast<int>(error)));
  }
  // Owned before the check, so that a refusal below does not leak the handle.
  OwnedHandle owned(as_int(file));
  auto size = regular_size(file);
  if (!size) return fail(size.error());
  return Opened(OpenedFile{std::move(owned), *size});
}

// Returns fewer than `limit` bytes when the file ends first. Each call seeks, so it does not
// depend on where the last one stopped, but the position belongs to the handle: two calls must not
// run on one handle at once.
Result<std::string> read_up_to(const OwnedHandle& handle, std::uint64_t offset,
                               std::uint64_t limit) {
  HANDLE file = as_handle(handle.get());
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return last_error();
  std::string out;
  char buf[16384];
  while (out.size() < limit) {
    // With a limit of 20000 the full reads ask for 16384 and then 3616 bytes.
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(sizeof buf, limit - out.size()));
    DWORD n = 0;
    if (!::ReadFile(file, buf, want, &n, nullptr)) return last_error();
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// The access argument has no effect here: a new file gets the default security of its folder.
Status write_file(const std::filesystem::path& path, std::string_view bytes, FileAccess) {
  return write_whole(path, bytes, GENERIC_WRITE, true);
}

Status append_file(const std::filesystem::path& path, std::string_view bytes, FileAccess) {
  // With only FILE_APPEND_DATA every write goes to the current end of the file.
  return write_whole(path, bytes, FILE_APPEND_DATA, false);
}

Status remove_file(const std::filesystem::path& path) {
  if (!::DeleteFileW(path.c_str())) return last_error();
  return {};
}

// A single try: a held file fails at once, without a pause or a callback.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return rename_file_when_free(from, to, nullptr, 1);
}

// Makes at most `tries` attempts with a pause between them: 3 tries on a held file mean two
// pauses, then the error. Zero or less still makes one attempt.
Status rename_file_when_free(const std::filesystem::path& from, const std::filesystem::path& to,
                             const std::function<void(const std::string&)>& on_wait, int tries,
                             std::chrono::milliseconds pause) {
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD code = ::GetLastError();
    // Access denied is also what Windows reports for a target in use, such as a running program. A
    // true lack of permission looks the same and uses up all tries too.
    const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
    if (!held || attempt >= tries) return fail(os_error_text(static_cast<int>(code)));
    if (on_wait) on_wait(os_error_text(static_cast<int>(code)));
    ::Sleep(static_cast<DWORD>(pause.count()));
  }
}

Result<OutputFile> OutputFile::create_new(const std::filesystem::path& path) {
  // CREATE_NEW fails on any existing name, a dangling link included; FILE_FLAG_OPEN_REPARSE_POINT
  // keeps the system from following a reparse point of that name.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  return OutputFile(as_int(file));
}

Status OutputFile::write_all(std::string_view bytes) {
  // The handle is -1 once close() has run, so a late write fails here.
  if (handle_ == -1) return fail(os_error_text(ERROR_INVALID_HANDLE));
  return platform::write_all(as_handle(handle_), bytes);
}

// Windows has no call that starts writing back without waiting; its cache manager writes lazily.
void OutputFile::start_writeback(std::uint64_t, std::uint64_t) {}

// Returns only after the system has flushed its buffers for the file; it has to come before
// close().
Status OutputFile::sync() {
  if (handle_ == -1) return fail(os_error_text(ERROR_INVALID_HANDLE));
  if (!::FlushFileBuffers(as_handle(handle_))) return last_error();
  return {};
}

Status OutputFile::close() {
  if (handle_ == -1) return {};
  // Cleared before the call, so that even after a failed close the handle is not closed twice.
  HANDLE file = as_handle(std::exchange(handle_, -1));
  if (!::CloseHandle(file)) return last_error();
  return {};
}

}  // namespace velmora::platform
