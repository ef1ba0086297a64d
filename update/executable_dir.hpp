#pragma once

#include <filesystem>

#include "platform/result.hpp"

namespace velmora::update {

// The folder the launcher keeps its update files in, which the download and the installer work
// in: the running executable's. "exe dir fehlt" when its path names no folder.
Result<std::filesystem::path> executable_dir(const Result<std::filesystem::path>& executable);

}  // namespace velmora::update
