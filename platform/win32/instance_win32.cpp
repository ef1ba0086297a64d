// The file lock and the front channel on Windows: the file held open without sharing (its
// holder's id beside it), and a named pipe per user and folder.
#include <windows.h>

#include <sddl.h>

#include <fmt/format.h>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

using win32::last_error;

// The installer tests the lock by opening the file for a moment; a start that meets that moment
// must not take it for a running launcher.
constexpr int kAttempts = 10;
constexpr DWORD kAttemptPauseMs = 20;

HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

std::intptr_t as_int(HANDLE h) {
  return reinterpret_cast<std::intptr_t>(h);
}

// The user's security id as text ("S-1-5-21-…"): pipe names are seen by every user.
Result<std::wstring> user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return last_error();
  OwnedHandle owned(as_int(token));
  DWORD size = 0;
  (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    return last_error();
  // The buffer holds a TOKEN_USER followed by the SID it points to.
  TOKEN_USER user;
  std::memcpy(&user, buffer.data(), sizeof user);
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user.User.Sid, &text)) return last_error();
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

// The folder is named by its volume and file index, so every spelling of its path (links,
// "..", short names) meets on one pipe, and a name never gets too long.
Result<std::wstring> pipe_name(const std::filesystem::path& folder, std::string_view app_id) {
  // Opening a folder takes FILE_FLAG_BACKUP_SEMANTICS; reading its attributes needs no access.
  HANDLE dir = ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return last_error();
  OwnedHandle owned(as_int(dir));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(dir, &info)) return last_error();
  auto sid = user_sid();
  if (!sid) return fail(sid.error());
  const std::uint64_t index =
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return L"\\\\.\\pipe\\" + win32::widen(app_id) + L"-front-" + *sid + L"-" +
         win32::widen(fmt::format("{:x}-{:x}", info.dwVolumeSerialNumber, index));
}

// Waits until the client has closed its end (it first lets this process take the foreground),
// reading nothing of what it may have written.
void wait_for_client_to_close(HANDLE pipe) {
  char byte = 0;
  DWORD n = 0;
  while (::ReadFile(pipe, &byte, 1, &n, nullptr)) {
  }
}

}  // namespace

void OwnedHandle::reset() {
  if (valid()) ::CloseHandle(as_handle(release()));
}

std::filesystem::path FileLock::holder_file(const std::filesystem::path& lock_path) {
  return std::filesystem::path(lock_path).replace_extension(L".pid");
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION) return fail(os_error_text(static_cast<int>(error)));
    ::Sleep(kAttemptPauseMs);
  }
  if (file == INVALID_HANDLE_VALUE) return std::optional<FileLock>();
  FileLock lock{OwnedHandle(as_int(file))};
  // A whole line: cmd's `set /p` reads up to the line break (Wine's drops the last character of
  // a line without one).
  const std::string id = std::to_string(::GetCurrentProcessId()) + "\r\n";
  if (auto written = write_file(holder_file(path), id); !written) return fail(written.error());
  return std::optional<FileLock>(std::move(lock));
}

Result<FrontChannel> FrontChannel::open(const std::filesystem::path& folder,
                                        std::string_view app_id) {
  auto name = pipe_name(folder, app_id);
  if (!name) return fail(name.error());
  // The first instance of the name, or nothing: no other process may serve this pipe first.
  HANDLE pipe = ::CreateNamedPipeW(
      name->c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0,
      nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return last_error();
  return FrontChannel(OwnedHandle(as_int(pipe)));
}

Status FrontChannel::serve(std::function<void()> on_request) {
  if (!handle_.valid()) return fail(os_error_text(ERROR_INVALID_HANDLE));
  HANDLE pipe = as_handle(handle_.get());
  try {
    std::thread([pipe, on_request = std::move(on_request)] {
      name_current_thread("velmora-front");
      for (;;) {
        // A client that came (and maybe went) before this call is a request too.
        if (!::ConnectNamedPipe(pipe, nullptr)) {
          const DWORD error = ::GetLastError();
          if (error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA) return;
        }
        wait_for_client_to_close(pipe);
        ::DisconnectNamedPipe(pipe);
        try {
          on_request();
        } catch (...) {
          // A failed request must not end the listener or the process.
        }
      }
    }).detach();
  } catch (const std::system_error& e) {
    return fail(os_error_text(e.code().value()));
  }
  handle_.release();  // the thread owns it for the rest of the process
  return {};
}

Status request_front(const std::filesystem::path& folder, std::string_view app_id) {
  auto name = pipe_name(folder, app_id);
  if (!name) return fail(name.error());
  // Identification only: the listener may learn who asks, never act as this user.
  HANDLE pipe = ::CreateFileW(name->c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return last_error();
  OwnedHandle owned(as_int(pipe));
  // Windows lets a process take the foreground only when the one in front allows it; this start
  // was the user's last input, so it hands that right on before it closes its end.
  ULONG listener = 0;
  if (::GetNamedPipeServerProcessId(pipe, &listener)) (void)::AllowSetForegroundWindow(listener);
  return {};
}

}  // namespace velmora::platform
