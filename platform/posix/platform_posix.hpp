#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

// What only the POSIX side of the core asks of the platform layer: the start of the installer
// script. Included only by code built for POSIX systems.
namespace velmora::platform {

// Starts a program with an argument list, detached by setsid, so that it outlives this
// process; does not wait and keeps no handle to it.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace velmora::platform
