#include <windows.h>

#include <limits>
#include <utility>

#include "platform/mapped_file.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  // Shared for reading, writing and deletion like every file the launcher opens: the installer
  // may replace the executable while a mapping of it is still held.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win32::last_error();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) {
    auto error = win32::last_error();
    ::CloseHandle(file);
    return error;
  }
  if (size.QuadPart <= 0) {
    ::CloseHandle(file);
    return MappedFile(nullptr, 0, 0);
  }
  if (static_cast<std::uint64_t>(size.QuadPart) > std::numeric_limits<std::size_t>::max()) {
    ::CloseHandle(file);
    return fail("file too large to map");
  }
  // The mapping object keeps the file open by itself.
  HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) {
    auto error = win32::last_error();
    ::CloseHandle(file);
    return error;
  }
  ::CloseHandle(file);
  const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (!view) {
    auto error = win32::last_error();
    ::CloseHandle(mapping);
    return error;
  }
  return MappedFile(static_cast<const char*>(view), static_cast<std::size_t>(size.QuadPart),
                    reinterpret_cast<std::intptr_t>(mapping));
}

void MappedFile::unmap() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  if (mapping_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(mapping_));
  data_ = nullptr;
  size_ = 0;
  mapping_ = 0;
}

}  // namespace velmora::platform
