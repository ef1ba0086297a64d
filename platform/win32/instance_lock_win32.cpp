// The instance lock on Windows: the file held open without sharing, the holder's id beside it.
#include <windows.h>

#include <string>
#include <utility>

#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

// The installer tests the lock by opening the file for a moment; a start that meets that moment
// must not take it for a running launcher.
constexpr int kAttempts = 10;
constexpr DWORD kAttemptPauseMs = 20;

}  // namespace

std::filesystem::path InstanceLock::holder_file(const std::filesystem::path& lock_path) {
  return std::filesystem::path(lock_path).replace_extension(L".pid");
}

Result<std::optional<InstanceLock>> InstanceLock::try_take(const std::filesystem::path& path) {
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION) return fail(os_error_text(static_cast<int>(error)));
    ::Sleep(kAttemptPauseMs);
  }
  if (file == INVALID_HANDLE_VALUE) return std::optional<InstanceLock>();
  InstanceLock lock(reinterpret_cast<std::intptr_t>(file));
  // A whole line: cmd's `set /p` reads up to the line break (Wine's drops the last character of
  // a line without one).
  const std::string id = std::to_string(::GetCurrentProcessId()) + "\r\n";
  if (auto written = write_file(holder_file(path), id); !written) return fail(written.error());
  return std::optional<InstanceLock>(std::move(lock));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  release();
}

void InstanceLock::release() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

}  // namespace velmora::platform
