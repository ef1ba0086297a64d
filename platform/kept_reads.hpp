#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.hpp"

// What each system gives the reads of kept files (platform_common.cpp): opening one safely, and
// reading a part of it.
namespace velmora::platform {

struct OpenedFile {
  OwnedHandle handle;
  std::uint64_t size = 0;
};

// An existing regular file opened for reading, never through a link and never a pipe or device
// (kNotRegularFile); nullopt when nothing has the name.
Result<std::optional<OpenedFile>> open_kept(const std::filesystem::path& path);

// Up to `limit` bytes from `offset` on (fewer at the end of the file).
Result<std::string> read_up_to(const OwnedHandle& file, std::uint64_t offset, std::uint64_t limit);

}  // namespace velmora::platform
