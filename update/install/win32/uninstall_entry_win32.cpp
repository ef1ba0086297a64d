// The setup's entry in "Installed apps" (HKCU ...\Uninstall\Velmora): the launcher updates itself
// without setup, so after a confirmed update it writes the version it is to the entry's
// DisplayVersion, which would otherwise keep the version setup installed. Only when the entry's
// InstallLocation is the launcher's own folder: a copy elsewhere must not change what the list
// says of the installed one.
#include <windows.h>

#include <fmt/format.h>

#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"
#include "update/install/install_system.hpp"

namespace velmora::update {
namespace {

constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora";

std::optional<std::wstring> read_text(HKEY key, const wchar_t* name) {
  DWORD size = 0;
  if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  text.resize(::wcsnlen(text.c_str(), text.size()));
  return text;
}

// The folder's identity on its volume: two spellings of one folder (case, short names, a
// trailing backslash) have the same.
std::optional<std::tuple<DWORD, DWORD, DWORD>> folder_identity(const std::wstring& path) {
  const HANDLE folder = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(folder, &info) != 0;
  ::CloseHandle(folder);
  if (!ok || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
  return std::tuple{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace

void note_installed_version(const std::filesystem::path& dir, std::string_view version,
                            const UpdateLog& log) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS)
    return;  // not installed by setup
  const auto location = read_text(key, L"InstallLocation");
  const auto own = folder_identity(dir.native());
  if (!location || !own || folder_identity(*location) != own) {
    ::RegCloseKey(key);
    return;
  }
  const std::wstring text = platform::win32::widen(version);
  const LSTATUS status = ::RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(text.c_str()),
                                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS)
    log(fmt::format("install: the uninstall entry keeps its version (error {})", status));
}

}  // namespace velmora::update
