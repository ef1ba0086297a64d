// The installer on POSIX systems: a shell script that holds the installing record's lock while
// it runs. The running executable can be renamed away, so a start never needs it started again.
#include <fmt/format.h>

#include "platform/posix/platform_posix.hpp"
#include "update/install/install_records.hpp"
#include "update/install/install_system.hpp"
#include "update/install/installer_script.hpp"
#include "update/kept_files.hpp"
#include "update/update_files.hpp"

namespace velmora::update {

namespace fs = std::filesystem;

Result<Installer> make_installer(const InstallJob& job, const InstallSettings& settings) {
  // Paths are bytes here and go in unchanged.
  const fs::path script = job.dir / kFiles.installer;
  const InstallerPaths paths{job.exe.native(),
                             (job.dir / kFiles.old_copy).native(),
                             job.verified_download.native(),
                             script.native(),
                             (job.dir / kInstanceLockName).native(),
                             (job.dir / kStartedMarkerName).native(),
                             (job.dir / kUpdateLogName).native(),
                             (job.dir / kSkippedVersionsName).native(),
                             (job.dir / kInstallingRecordName).native(),
                             (job.dir / kLaunchedMarkerName).native(),
                             (job.dir / kInstallTriesName).native()};
  auto text = posix_script_text(paths, job.version, settings.limits);
  if (!text) return fail(text.error());
  InstallerStart start;
  start.program = fs::path(kPosixShell);
  start.args = {paths.script};
  return Installer{std::move(*text), std::move(start)};
}

Status start_installer(const InstallerStart& start) {
  return platform::spawn_detached(start.program, start.args);
}

bool installer_at_work(const fs::path& dir, const UpdateLog& log) {
  const fs::path record = dir / kInstallingRecordName;
  const auto held = platform::locked_elsewhere(record);
  if (held) return *held;
  // Nothing can hold a lock on anything but a regular file.
  if (held.error() == platform::kNotRegularFile) {
    report_file_left_aside(record, held.error(), log);
    return false;
  }
  return true;
}

bool watch_cut_off_install(const fs::path&, std::string_view, const UpdateLog&) {
  return false;
}

std::optional<std::string> install_folder_refusal(const fs::path&) {
  return std::nullopt;
}

// Linux desktops list no installed version of a program that is not a package.
void note_installed_version(const fs::path&, std::string_view, const UpdateLog&) {}

}  // namespace velmora::update
