#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "platform/result.hpp"

// The files a publisher hands the tool. Each is opened without blocking (a pipe or a device at
// the name would make the tool wait for ever) and must be a regular file; a link to one is
// followed, since publishers keep keys and builds wherever they like.
namespace velmora::release {

// "{path}: not a regular file"
std::string not_regular_text(const std::filesystem::path& path);

struct InputFile {
  platform::OwnedHandle handle;  // a POSIX file descriptor, in blocking mode again
  std::uint64_t size = 0;
};

Result<InputFile> open_input(const std::filesystem::path& path);

// The whole file, at most `limit` bytes; a larger one is refused.
Result<std::string> read_input(const std::filesystem::path& path, std::uint64_t limit);

// The first `count` bytes (fewer when the file is shorter).
Result<std::string> read_input_head(const std::filesystem::path& path, std::uint64_t count);

// Calls `take` with each line of the file (without its LF), read piece by piece: access logs
// grow large.
Status for_each_line(const std::filesystem::path& path,
                     const std::function<void(std::string_view)>& take);

// The limit for keys, signatures and manifests, each a few hundred bytes.
inline constexpr std::uint64_t kTextFileLimit = 1024 * 1024;
// The limit for executables: the largest download a launcher accepts.
inline constexpr std::uint64_t kExecutableLimit = 512ull * 1024 * 1024;

}  // namespace velmora::release
