#pragma once

#include <filesystem>
#include <fstream>

#include "platform/platform.hpp"
#include "update/install/install.hpp"

namespace velmora::testing {

// Makes `exe` (written when missing) the executable apply_update takes for the running one:
// its path and the identity it had when the test's launcher "started".
inline void run_from(update::InstallSettings& settings, const std::filesystem::path& exe) {
  if (!std::filesystem::exists(exe)) std::ofstream(exe) << "old build";
  settings.current_exe = [exe]() -> Result<std::filesystem::path> { return exe; };
  settings.running_identity = [identity = platform::file_identity(exe)] { return identity; };
}

}  // namespace velmora::testing
