#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

// What only the POSIX side of the core asks of the platform layer: the start of the installer
// script and the test of the lock it holds. Included only by code built for POSIX systems.
namespace velmora::platform {

// Starts a program with an argument list, detached by setsid, so that it outlives this
// process; does not wait and keeps no handle to it.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Whether another process holds a FileLock (flock) on the existing file `path`: false when there
// is no such file; kNotRegularFile for a link, a pipe, anything but a regular file.
Result<bool> locked_elsewhere(const std::filesystem::path& path);

}  // namespace velmora::platform
