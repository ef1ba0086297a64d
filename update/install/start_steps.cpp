#include "update/install/start_steps.hpp"

#include <cstdlib>

#include "platform/platform.hpp"
#include "update/download/staged_file.hpp"
#include "update/executable_dir.hpp"
#include "update/install/install_records.hpp"
#include "update/install/install_system.hpp"
#include "update/install/installer_texts.hpp"
#include "update/launcher_exe.hpp"
#include "update/update_files.hpp"
#include "update/update_log.hpp"
#include "update/version_info.hpp"

namespace velmora::update {

bool started_by_installer() {
  static const bool flagged = [] {
    const char* value = std::getenv(std::string(kInstallStartVariable).c_str());
    return value != nullptr && *value != '\0';
  }();
  return flagged;
}

void on_folder_claimed(const Result<std::filesystem::path>& exe) {
  const auto folder = executable_dir(exe);
  if (!folder) return;
  const UpdateLog log{log_path(exe)};
  // First of all, before the window and the web view: the installer counts the confirmation's
  // deadline from here.
  if (started_by_installer() && installer_at_work(*folder, log)) {
    (void)platform::write_file(*folder / kLaunchedMarkerName, "", platform::FileAccess::owner);
  }
  remove_stale_staged_files(*folder);
  if (!installer_at_work(*folder, log)) trim_log(log.file);
  // Run from the verified download's name, this process is not the executable in place: what a
  // cut-off install left is for the next start at the public name to finish.
  if (!runs_before_its_move()) resolve_interrupted_install(*folder, LOCAL_VERSION, log);
}

void confirm_good_start(const Result<std::filesystem::path>& exe) {
  const auto folder = executable_dir(exe);
  if (!folder) return;
  confirm_good_start(*folder, LOCAL_VERSION, UpdateLog{log_path(exe)});
}

}  // namespace velmora::update
