#include "update/install/start_steps.hpp"

#include "update/download/staged_file.hpp"
#include "update/executable_dir.hpp"
#include "update/install/install_records.hpp"
#include "update/install/install_system.hpp"
#include "update/update_log.hpp"
#include "update/version_info.hpp"

namespace velmora::update {

void on_folder_claimed(const Result<std::filesystem::path>& exe) {
  const auto folder = executable_dir(exe);
  if (!folder) return;
  remove_stale_staged_files(*folder);
  const UpdateLog log{log_path(exe)};
  if (!installer_at_work(*folder, log)) trim_log(log.file);
  resolve_interrupted_install(*folder, LOCAL_VERSION, log);
}

void confirm_good_start(const Result<std::filesystem::path>& exe) {
  const auto folder = executable_dir(exe);
  if (!folder) return;
  confirm_good_start(*folder, LOCAL_VERSION, UpdateLog{log_path(exe)});
}

}  // namespace velmora::update
