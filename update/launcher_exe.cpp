/*
 * Works out which path the updater should treat as the launcher when the process may be running
 * under the download's name. An error in finding the running executable is passed on unchanged.
 */
#include "update/launcher_exe.hpp"

#include "platform/platform.hpp"
#include "update/update_files.hpp"

namespace velmora::update {

namespace fs = std::filesystem;

Result<fs::path> public_exe(const Result<fs::path>& running, const std::optional<fs::path>& named) {
  if (!running || !named || running->filename() != fs::path(kFiles.verified_download))
    return running;
  const fs::path name = named->filename();
  // Without a usable file name there is nothing to replace, so the running path stands.
  if (name.empty() || name == "." || name == ".." || name == running->filename()) return running;
  return running->parent_path() / name;
}

Result<fs::path> launcher_exe() {
  static const Result<fs::path> exe =
      public_exe(platform::current_exe(), platform::environment_path(kInstallStartVariable));
  return exe;
}

bool runs_before_its_move() {
  const auto running = platform::current_exe();
  const auto named = launcher_exe();
  if (!running || !named || *running == *named) return false;
  // The process keeps the name it was started from; once moved, its file is the public one.
  const auto in_place = platform::file_identity(*named);
  const auto self = platform::current_exe_identity();
  // If either identity cannot be read, the answer is true: the move counts as not done.
  return !(in_place && self && *in_place == *self);
}

}  // namespace velmora::update
