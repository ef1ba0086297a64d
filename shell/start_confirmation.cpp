/*
 * Turns the executable's path into the folder and log that update::confirm_start needs, and does
 * nothing without a usable path.
 */
#include "shell/start_confirmation.hpp"

#include "update/install/install_records.hpp"
#include "update/version_info.hpp"

namespace velmora::shell {

void confirm_good_start(const Result<std::filesystem::path>& exe) {
  if (!exe || !exe->has_parent_path()) return;
  update::confirm_start(exe->parent_path(), update::LOCAL_VERSION,
                        update::UpdateLog{update::log_path(exe)});
}

}  // namespace velmora::shell
