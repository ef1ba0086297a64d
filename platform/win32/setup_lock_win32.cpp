// Who holds the install folder's lock, told by the sharing it allows: a launcher holds the file
// open without sharing; setup and uninstall hold it open for writing but share it for reading.
#include <windows.h>

#include "platform/platform.hpp"

namespace velmora::platform {
namespace {

HANDLE open_for_reading(const std::filesystem::path& path, DWORD share) {
  return ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool held_by_setup(const std::filesystem::path& path) {
  // Reading with every kind of sharing is refused only while a launcher holds the file.
  HANDLE shared = open_for_reading(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (shared == INVALID_HANDLE_VALUE) return false;
  OwnedHandle held(reinterpret_cast<std::intptr_t>(shared));
  // With that handle open no launcher can take the lock; reading without sharing the right to
  // write is then refused only while someone has the file open for writing: setup.
  HANDLE exclusive = open_for_reading(path, FILE_SHARE_READ);
  if (exclusive != INVALID_HANDLE_VALUE) {
    ::CloseHandle(exclusive);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace velmora::platform
