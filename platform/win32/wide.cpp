/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into UTF-8 messages. Both
 * converters call the system twice, first without a buffer to learn the length, then to fill a
 * string of exactly that size. An error code passes from last_error through os_error_text, which
 * narrows the system's wide message for the caller.
 */
#include "platform/win32/wide.hpp"

#include <windows.h>

#include <climits>

#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace velmora::platform::win32 {

std::wstring widen(std::string_view utf8) {
  const std::string valid = utf8_lossy(utf8);
  // The system call takes an int length and rejects zero, so empty and oversized input both come
  // back as an empty string, which a caller cannot tell apart.
  if (valid.empty() || valid.size() > INT_MAX) return {};
  const int in = static_cast<int>(valid.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, valid.data(), in, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, valid.data(), in, out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) return {};
  const int in = static_cast<int>(utf16.size());
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate is written as U+FFFD.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

std::unexpected<std::string> last_error() {
  // The code is read before any other call, since a further system call on this thread could
  // overwrite it.
  return fail(os_error_text(static_cast<int>(::GetLastError())));
}

}  // namespace velmora::platform::win32

namespace velmora::platform {

std::string os_error_text(int code) {
  wchar_t* message = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = n > 0 && message ? std::wstring(message, n) : std::wstring();
  // The system allocated this buffer (FORMAT_MESSAGE_ALLOCATE_BUFFER), so it goes back through
  // LocalFree, after the copy above.
  if (message) ::LocalFree(message);
  // System messages end with a line break.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) text = L"Unknown error";
  // On an English system code 5 gives "Access is denied. (os error 5)".
  return win32::narrow(text) + " (os error " + std::to_string(code) + ")";
}

std::string display(const std::filesystem::path& path) {
  return win32::narrow(path.native());
}

}  // namespace velmora::platform
