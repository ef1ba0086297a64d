#pragma once

#include <windows.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/win32/wide.hpp"

// The id and creation time of a started process as a line of text, and whether the process it
// names still runs: a batch file holds no lock, so a start tells whether the installer is at
// work by its process.
namespace velmora::platform::win32 {

inline std::uint64_t filetime_ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

inline std::string process_record_text(DWORD id, const FILETIME& created) {
  return std::to_string(id) + " " + std::to_string(filetime_ticks(created)) + "\r\n";
}

// False when the record names no process, one that has ended, or an id used again since.
inline Result<bool> recorded_process_runs(std::string_view text) {
  DWORD id = 0;
  std::uint64_t created = 0;
  const char* end = text.data() + text.size();
  auto [after_id, id_error] = std::from_chars(text.data(), end, id);
  if (id_error != std::errc() || after_id == end || *after_id != ' ') return false;
  if (std::from_chars(after_id + 1, end, created).ec != std::errc()) return false;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id);
  if (process == nullptr) {
    const DWORD error = ::GetLastError();
    // No such process, or one of another user's, which is no installer of ours.
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_ACCESS_DENIED) return false;
    return last_error();
  }
  FILETIME start{}, exit{}, kernel{}, user{};
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  const bool timed = ::GetProcessTimes(process, &start, &exit, &kernel, &user);
  ::CloseHandle(process);
  if (ended) return false;
  if (!timed) return last_error();
  return filetime_ticks(start) == created;
}

}  // namespace velmora::platform::win32
