// Prints the version block of a Windows program as Explorer and "Installed apps" read it, through
// the version API: the fixed file and product versions, then the language-neutral Unicode
// texts FileVersion and ProductVersion, one "name value" line each, as UTF-8.
//
// Usage: version_probe FILE
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void print_utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) return 1;
  std::vector<unsigned char> block(size);
  if (!::GetFileVersionInfoW(argv[1], 0, size, block.data())) return 1;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) return 1;
  const auto print_numbers = [](const char* name, DWORD high, DWORD low) {
    std::printf("%s %u.%u.%u.%u\n", name, unsigned{HIWORD(high)}, unsigned{LOWORD(high)},
                unsigned{HIWORD(low)}, unsigned{LOWORD(low)});
  };
  print_numbers("file", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  print_numbers("product", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  for (const wchar_t* name : {L"FileVersion", L"ProductVersion"}) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    wchar_t* text = nullptr;
    if (!::VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length))
      return 1;
    print_utf8(name);
    std::fputs(" ", stdout);
    print_utf8(text);
    std::fputs("\n", stdout);
  }
  return 0;
}
