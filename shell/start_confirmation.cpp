#include "shell/start_confirmation.hpp"

#include "platform/platform.hpp"
#include "update/update_files.hpp"

namespace velmora::shell {

void confirm_good_start(std::atomic<bool>& done, const Result<std::filesystem::path>& exe) {
  if (done.exchange(true)) return;
  if (!exe || !exe->has_parent_path()) return;
  const auto folder = exe->parent_path();
  if (!platform::metadata_exists(folder / update::kFiles.old_copy)) return;
  // A marker that cannot be written means no confirmation: the installer goes back.
  (void)platform::write_file(folder / update::kStartedMarkerName, "");
}

}  // namespace velmora::shell
