#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The web view's profile of one install folder: a short name that stays the same for the folder
// and differs between folders, so that two versions installed side by side never share a
// browser process (which refuses other options) or a profile (which a newer runtime may change).
// The rule needs no Windows header, so that it can be tested anywhere.
namespace velmora::host::win32 {

// 16 hex digits of the 64-bit FNV-1a hash of the folder's full path, compared as Windows
// compares paths: the caller folds the case (CharUpperBuffW) and drops a trailing separator.
inline std::wstring profile_name(std::wstring_view folded_folder) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const wchar_t c : folded_folder) {
    for (const auto byte :
         {static_cast<unsigned>(c) & 0xFFu, (static_cast<unsigned>(c) >> 8) & 0xFFu}) {
      hash ^= byte;
      hash *= 0x100000001b3ULL;
    }
  }
  std::wstring name(16, L'0');
  for (auto it = name.rbegin(); it != name.rend(); ++it, hash >>= 4)
    *it = L"0123456789abcdef"[hash & 0xFu];
  return name;
}

}  // namespace velmora::host::win32
