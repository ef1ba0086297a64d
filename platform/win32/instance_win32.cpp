// The file lock and the front channel on Windows: the file held open without sharing (its
// holder's id beside it), and a named pipe per user and folder that only its user may open and
// whose owner a client checks before it hands over the right to take the foreground. The pipe's
// name ends in a random token of the holder's, written beside the lock ("{lock}.front": the id
// file must hold the id alone, since Wine's `set /p` reads a whole file), so that no one who
// cannot read the install folder can work the name out and make a pipe of that name first.
#include <windows.h>

#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <fmt/format.h>
#include <cstring>
#include <string>
#include <utility>

#include "platform/front_listener.hpp"
#include "platform/win32/platform_win32.hpp"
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

// This process's token for its front channel: 128 random bits as hex, empty when the system
// gave none.
const std::string& front_token() {
  static const std::string token = [] {
    unsigned char bytes[16] = {};
    if (!::RtlGenRandom(bytes, sizeof bytes)) return std::string();
    std::string hex;
    for (const unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
  }();
  return token;
}

// Where the holder of the lock `lock_file` keeps its channel's token.
std::filesystem::path token_file(const std::filesystem::path& lock_file) {
  return std::filesystem::path(lock_file).replace_extension(L".front");
}

// The token the holder of the lock `lock_file` wrote beside it.
Result<std::string> holder_token(const std::filesystem::path& lock_file) {
  const auto text = read_kept_file(token_file(lock_file), 256);
  if (!text) return fail(text.error());
  std::string token = text->value_or("");
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  const bool hex =
      token.size() == 32 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
  // No token yet: the holder has not opened its channel, as when nobody listens.
  if (!hex) return fail(os_error_text(ERROR_FILE_NOT_FOUND));
  return token;
}

// The folder is named by its volume and file index, so every spelling of its path (links,
// "..", short names) meets on one pipe, and a name never gets too long; the holder's token
// follows.
Result<std::wstring> pipe_name(const std::filesystem::path& folder, std::string_view app_id,
                               std::string_view token) {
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
         win32::widen(fmt::format("{:x}-{:x}-{}", info.dwVolumeSerialNumber, index, token));
}

// How long the listener waits for a client to close its end; one that stays silent is cut off
// then, so that it cannot hold up later requests.
constexpr DWORD kClientCloseWaitMs = 2000;

// Waits, within kClientCloseWaitMs, until the client has closed its end (it first lets this
// process take the foreground), reading nothing of what it may have written.
void wait_for_client_to_close(HANDLE pipe, HANDLE event) {
  const ULONGLONG deadline = ::GetTickCount64() + kClientCloseWaitMs;
  for (;;) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    char byte = 0;
    DWORD n = 0;
    if (::ReadFile(pipe, &byte, 1, nullptr, &ov)) continue;
    if (::GetLastError() != ERROR_IO_PENDING) return;  // closed, or broken
    const ULONGLONG now = ::GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (::WaitForSingleObject(event, left) != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe, &ov);
      (void)::GetOverlappedResult(pipe, &ov, &n, TRUE);
      return;
    }
    if (!::GetOverlappedResult(pipe, &ov, &n, FALSE)) return;
  }
}

// Waits for the next client; false when the pipe is unusable.
bool wait_for_client(HANDLE pipe, HANDLE event) {
  OVERLAPPED ov{};
  ov.hEvent = event;
  if (::ConnectNamedPipe(pipe, &ov)) return true;
  switch (::GetLastError()) {
    case ERROR_PIPE_CONNECTED:  // a client that came (and maybe went) before this call
    case ERROR_NO_DATA:
      return true;
    case ERROR_IO_PENDING: {
      DWORD n = 0;
      return ::GetOverlappedResult(pipe, &ov, &n, TRUE) || ::GetLastError() == ERROR_NO_DATA;
    }
    default:
      return false;
  }
}

// An access list that lets this user, and no one else, open the pipe; this user owns it.
struct OwnerOnly {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{};
  OwnerOnly() = default;
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  ~OwnerOnly() { ::LocalFree(descriptor); }
};

Status owner_only(const std::wstring& sid, OwnerOnly& out) {
  const std::wstring sddl = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &out.descriptor, nullptr)) {
    return last_error();
  }
  out.attributes.nLength = sizeof out.attributes;
  out.attributes.lpSecurityDescriptor = out.descriptor;
  out.attributes.bInheritHandle = FALSE;
  return {};
}

// The security id of the object's owner, as text.
Result<std::wstring> owner_of(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                        &owner, nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return fail(os_error_text(static_cast<int>(error)));
  wchar_t* text = nullptr;
  const bool converted = ::ConvertSidToStringSidW(owner, &text);
  ::LocalFree(descriptor);
  if (!converted) return last_error();
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

// The pipe's one instance, served one client at a time.
class PipeListener final : public FrontListener {
 public:
  PipeListener(OwnedHandle pipe, OwnedHandle event)
      : pipe_(std::move(pipe)), event_(std::move(event)) {}

  Result<FrontVisit> next() override {
    HANDLE pipe = as_handle(pipe_.get());
    HANDLE event = as_handle(event_.get());
    if (!wait_for_client(pipe, event)) return last_error();
    // Only this user can open the pipe (its access list), so every client is a request.
    wait_for_client_to_close(pipe, event);
    ::DisconnectNamedPipe(pipe);
    return FrontVisit::request;
  }

 private:
  OwnedHandle pipe_;
  OwnedHandle event_;
};

}  // namespace

Result<std::unique_ptr<FrontListener>> front_listener(OwnedHandle handle) {
  if (!handle.valid()) return fail(os_error_text(ERROR_INVALID_HANDLE));
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return last_error();
  return std::make_unique<PipeListener>(std::move(handle), OwnedHandle(as_int(event)));
}

void OwnedHandle::reset() {
  if (valid()) ::CloseHandle(as_handle(release()));
}

std::filesystem::path lock_holder_file(const std::filesystem::path& lock_path) {
  return std::filesystem::path(lock_path).replace_extension(L".pid");
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // A link or junction is opened as itself, and then refused below.
    file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION) return fail(os_error_text(static_cast<int>(error)));
    ::Sleep(kAttemptPauseMs);
  }
  if (file == INVALID_HANDLE_VALUE) return std::optional<FileLock>();
  FileLock lock{OwnedHandle(as_int(file))};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return last_error();
  if (::GetFileType(file) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return fail(std::string(kNotRegularFile));
  // A whole line: cmd's `set /p` reads up to the line break (Wine's drops the last character of
  // a line without one).
  const std::string id = std::to_string(::GetCurrentProcessId()) + "\r\n";
  if (auto written = write_file(lock_holder_file(path), id); !written) return fail(written.error());
  // The name of the channel this holder opens next.
  if (auto written = write_file(token_file(path), front_token() + "\r\n"); !written)
    return fail(written.error());
  return std::optional<FileLock>(std::move(lock));
}

Result<FrontChannel> FrontChannel::open(const std::filesystem::path& lock_file,
                                        std::string_view app_id) {
  if (front_token().empty()) return fail(os_error_text(ERROR_NO_SYSTEM_RESOURCES));
  auto name = pipe_name(lock_file.parent_path(), app_id, front_token());
  if (!name) return fail(name.error());
  auto sid = user_sid();
  if (!sid) return fail(sid.error());
  OwnerOnly security;
  if (auto made = owner_only(*sid, security); !made) return fail(made.error());
  // The first instance of the name, or nothing: no other process may serve this pipe first.
  HANDLE pipe = ::CreateNamedPipeW(
      name->c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0,
      &security.attributes);
  if (pipe == INVALID_HANDLE_VALUE) return last_error();
  return FrontChannel(OwnedHandle(as_int(pipe)));
}

Status request_front(const std::filesystem::path& lock_file, std::string_view app_id) {
  auto name = front_channel_name(lock_file, app_id);
  if (!name) return fail(name.error());
  // Identification only: the listener may learn who asks, never act as this user.
  const auto connect = [&] {
    return ::CreateFileW(name->c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  };
  HANDLE pipe = connect();
  // The one instance serves another client, which the listener cuts off within
  // kClientCloseWaitMs if it stays silent: wait a little longer than that for it.
  if (pipe == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_PIPE_BUSY &&
      ::WaitNamedPipeW(name->c_str(), kClientCloseWaitMs + 1000)) {
    pipe = connect();
  }
  if (pipe == INVALID_HANDLE_VALUE) return last_error();
  OwnedHandle owned(as_int(pipe));
  // Another user may have made a pipe of this name first: that is no launcher of ours, and gets
  // no right to take the foreground.
  auto sid = user_sid();
  if (!sid) return fail(sid.error());
  auto owner = owner_of(pipe);
  if (!owner) return fail(owner.error());
  if (*owner != *sid) return fail(std::string(kForeignFrontChannel));
  // Windows lets a process take the foreground only when the one in front allows it; this start
  // was the user's last input, so it hands that right on before it closes its end.
  ULONG listener = 0;
  if (::GetNamedPipeServerProcessId(pipe, &listener)) (void)::AllowSetForegroundWindow(listener);
  return {};
}

Result<std::wstring> front_channel_name(const std::filesystem::path& lock_file,
                                        std::string_view app_id) {
  const auto token = holder_token(lock_file);
  if (!token) return fail(token.error());
  return pipe_name(lock_file.parent_path(), app_id, *token);
}

}  // namespace velmora::platform
