#pragma once

#include <windows.h>

#include <string>

#include "host/win32/owned.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::host::win32 {

// A string the web view hands out, allocated with CoTaskMemAlloc and freed by its holder.
using CoText = Owned<LPWSTR, &::CoTaskMemFree>;

// Its text as UTF-8; empty when there is none.
inline std::string utf8(const CoText& text) {
  return text ? platform::win32::narrow(text.get()) : std::string();
}

}  // namespace velmora::host::win32
