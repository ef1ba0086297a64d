#pragma once

#include <filesystem>
#include <optional>

#include "platform/mapped_file.hpp"
#include "update/download/package_choice.hpp"

namespace velmora::update {

// The running executable as a patch needs it: its file mapped read-only (the patch's reference)
// and its version and SHA-256 as the choice compares them.
struct MappedExecutable {
  RunningExecutable running;
  std::optional<platform::MappedFile> file;
  std::optional<std::string> unreadable;  // why the file could not be read, if it could not
};

// Reads the file at `exe` only when `manifest` lists a patch for `version`: otherwise nothing
// would be made of it.
MappedExecutable map_running_executable(const std::filesystem::path& exe, std::string version,
                                        const UpdateManifest& manifest);

}  // namespace velmora::update
