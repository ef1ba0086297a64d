// Processes, threads and the executable's own path on Windows.
#include <windows.h>

#include <charconv>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/win32/platform_win32.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

using win32::last_error;
using win32::widen;

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The caller's environment with `extra` added; an entry of the same name (names are
// case-insensitive) is replaced. A UTF-16 block: no code page touches the values.
std::wstring environment_block(const EnvironmentEntries& extra) {
  std::vector<std::wstring> names;
  for (const auto& [name, value] : extra) names.push_back(widen(name));
  std::wstring block;
  if (wchar_t* current = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = current; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      // Entries such as "=C:=C:\\dir" start with "=": the name runs to the next one.
      const auto eq = text.find(L'=', 1);
      const std::wstring_view name = text.substr(0, eq);
      bool replaced = false;
      for (const auto& n : names) replaced = replaced || same_name(name, n);
      if (replaced) continue;
      block.append(text);
      block.push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(current);
  }
  for (std::size_t i = 0; i < extra.size(); ++i) {
    block += names[i];
    block += L'=';
    block += widen(extra[i].second);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

std::uint64_t filetime_ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

Result<std::uint64_t> creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return last_error();
  return filetime_ticks(created);
}

}  // namespace

std::string process_record_text(const ProcessIdentity& process) {
  return std::to_string(process.id) + " " + std::to_string(process.created) + "\r\n";
}

std::optional<ProcessIdentity> parse_process_record(std::string_view text) {
  ProcessIdentity process;
  const char* end = text.data() + text.size();
  const auto [after_id, id_error] = std::from_chars(text.data(), end, process.id);
  if (id_error != std::errc() || after_id == end || *after_id != ' ') return std::nullopt;
  const auto [after_time, time_error] = std::from_chars(after_id + 1, end, process.created);
  if (time_error != std::errc() || std::string_view(after_time, end) != "\r\n") return std::nullopt;
  return process;
}

Result<ProcessIdentity> current_process_identity() {
  auto created = creation_time(::GetCurrentProcess());
  if (!created) return fail(created.error());
  return ProcessIdentity{::GetCurrentProcessId(), *created};
}

Result<bool> process_alive(const ProcessIdentity& process) {
  if (process.id > MAXDWORD) return false;
  HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                static_cast<DWORD>(process.id));
  if (handle == nullptr) {
    const DWORD error = ::GetLastError();
    // No such process, or one of another user's.
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_ACCESS_DENIED) return false;
    return last_error();
  }
  OwnedHandle owned(reinterpret_cast<std::intptr_t>(handle));
  if (::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) return false;
  auto created = creation_time(handle);
  if (!created) return fail(created.error());
  return *created == process.created;
}

Status spawn_command_line(const std::filesystem::path& program, std::string_view command_line,
                          const SpawnOptions& options) {
  std::wstring line = widen(command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  DWORD flags = CREATE_NEW_PROCESS_GROUP;
  if (options.hidden) flags |= CREATE_NO_WINDOW;
  if (!options.process_record.empty()) flags |= CREATE_SUSPENDED;
  std::wstring environment;
  if (!options.environment.empty()) {
    environment = environment_block(options.environment);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  const std::wstring dir = options.working_dir.native();
  // No handle of this process is inherited: above all not the instance lock, which the
  // installer waits on.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                        environment.empty() ? nullptr : environment.data(),
                        dir.empty() ? nullptr : dir.c_str(), &startup, &info)) {
    return last_error();
  }
  OwnedHandle thread(reinterpret_cast<std::intptr_t>(info.hThread));
  OwnedHandle process(reinterpret_cast<std::intptr_t>(info.hProcess));
  // What the launcher starts (above all the update's batch, which starts the new version after
  // this process has ended) may bring its window to the front while this one still may.
  (void)::AllowSetForegroundWindow(info.dwProcessId);
  if (!options.process_record.empty()) {
    // Named before it runs, so that no instant exists in which it works unseen.
    const auto created = creation_time(info.hProcess);
    Status recorded =
        created ? write_file(options.process_record,
                             process_record_text({info.dwProcessId, *created}), FileAccess::owner)
                : fail(created.error());
    if (!recorded) {
      ::TerminateProcess(info.hProcess, 1);
      return recorded;
    }
    ::ResumeThread(info.hThread);
  }
  return {};
}

namespace {

Result<std::filesystem::path> resolve_exe() {
  // Long paths reach 32767 characters; grow until the whole name fits.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return last_error();
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    if (buf.size() > 65536) return fail(os_error_text(ERROR_INSUFFICIENT_BUFFER));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Result<std::filesystem::path> current_exe() {
  static const Result<std::filesystem::path> exe = resolve_exe();
  return exe;
}

std::optional<std::filesystem::path> environment_path(std::string_view name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) return std::nullopt;
    if (n < value.size()) {
      value.resize(n);
      return std::filesystem::path(value);
    }
    if (value.size() > 32768) return std::nullopt;
    value.resize(n);
  }
}

Result<std::filesystem::path> system_directory() {
  wchar_t buf[MAX_PATH + 1];
  const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return last_error();
  return std::filesystem::path(std::wstring(buf, n));
}

void name_current_thread(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on; looked up so older systems still start.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) set_description(::GetCurrentThread(), widen(name).c_str());
}

std::uint64_t current_process_id() {
  return ::GetCurrentProcessId();
}

}  // namespace velmora::platform
