// Files on Windows: wide paths only, opened with read, write and delete sharing so that the
// launcher never blocks a scanner, a backup or the installer.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <utility>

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
  HANDLE handle;
  ~HandleCloser() { ::CloseHandle(handle); }
};

Status write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
    if (written == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(written);
  }
  return {};
}

Status write_whole(const std::filesystem::path& path, std::string_view bytes, DWORD access,
                   DWORD disposition) {
  HANDLE file = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  Status written = write_all(file, bytes);
  if (!::CloseHandle(file) && written) return last_error();
  return written;
}

DWORD attributes(const std::filesystem::path& path) {
  return ::GetFileAttributesW(path.c_str());
}

}  // namespace

bool metadata_exists(const std::filesystem::path& path) {
  return attributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool is_regular_file(const std::filesystem::path& path) {
  const DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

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

Status write_file(const std::filesystem::path& path, std::string_view bytes, FileAccess) {
  return write_whole(path, bytes, GENERIC_WRITE, CREATE_ALWAYS);
}

Status append_file(const std::filesystem::path& path, std::string_view bytes, FileAccess) {
  // With only FILE_APPEND_DATA every write goes to the current end of the file.
  return write_whole(path, bytes, FILE_APPEND_DATA, OPEN_ALWAYS);
}

Status remove_file(const std::filesystem::path& path) {
  if (!::DeleteFileW(path.c_str())) return last_error();
  return {};
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error();
  }
  return {};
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
  if (handle_ == -1) return fail(os_error_text(ERROR_INVALID_HANDLE));
  return platform::write_all(as_handle(handle_), bytes);
}

// Windows has no call that starts writing back without waiting; its cache manager writes lazily.
void OutputFile::start_writeback(std::uint64_t, std::uint64_t) {}

Status OutputFile::sync() {
  if (handle_ == -1) return fail(os_error_text(ERROR_INVALID_HANDLE));
  if (!::FlushFileBuffers(as_handle(handle_))) return last_error();
  return {};
}

Status OutputFile::close() {
  if (handle_ == -1) return {};
  HANDLE file = as_handle(std::exchange(handle_, -1));
  if (!::CloseHandle(file)) return last_error();
  return {};
}

}  // namespace velmora::platform
