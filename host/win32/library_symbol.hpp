#pragma once

#include <windows.h>

namespace velmora::host::win32 {

// An entry point of a loaded module as the function type its documentation gives, or null.
// GetProcAddress hands out untyped addresses; this is the one place that casts them.
template <class Function>
Function library_symbol(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace velmora::host::win32
