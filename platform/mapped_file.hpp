#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/result.hpp"

namespace velmora::platform {

// A whole file mapped read-only into memory: its pages are read on demand and shared with the
// system's cache, so a large file costs no copy. The view stays valid until the object is
// destroyed; a change to the file by someone else may show through, so what is read from it must
// be checked by its reader.
class MappedFile {
 public:
  static Result<MappedFile> open(const std::filesystem::path& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const char> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const char* data, std::size_t size, std::intptr_t mapping)
      : data_(data), size_(size), mapping_(mapping) {}
  void unmap();

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::intptr_t mapping_ = 0;  // the system's mapping object where it has one
};

}  // namespace velmora::platform
