// The installer on Windows: a batch file run by cmd. A batch can hold no lock, so its process,
// recorded before it runs, tells a start that it is at work; and a running executable cannot be
// replaced, not even by itself, so a start that finds an install cut off before its confirmation
// has the batch started again for that wait.
#include <fmt/format.h>

#include "platform/win32/platform_win32.hpp"
#include "update/install/install_records.hpp"
#include "update/install/install_system.hpp"
#include "update/install/windows_installer.hpp"
#include "update/kept_files.hpp"
#include "update/update_files.hpp"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;

// Where the batch's process is recorded while it runs: written by its start, read by later starts
// of the launcher, deleted by the batch as it ends.
fs::path installer_process_record(const fs::path& dir) {
  return dir / kInstallerIdName;
}

}  // namespace

Result<Installer> make_installer(const InstallJob& job, const InstallSettings& settings) {
  const auto text = [](const fs::path& p) { return platform::display(p); };
  auto system = platform::system_directory();
  if (!system) return fail(system.error());
  const fs::path lock = job.dir / kInstanceLockName;
  const WindowsInstallValues values{text(job.exe),
                                    text(job.dir / kFiles.old_copy),
                                    text(job.verified_download),
                                    text(job.dir / kFiles.installer),
                                    text(lock),
                                    text(platform::lock_holder_file(lock)),
                                    text(job.dir / kStartedMarkerName),
                                    text(job.dir / kInstallingRecordName),
                                    text(job.dir / kSkippedVersionsName),
                                    text(job.dir / kUpdateLogName),
                                    text(*system),
                                    text(installer_process_record(job.dir)),
                                    job.version,
                                    platform::unix_seconds(settings.clock()),
                                    job.watch,
                                    text(job.dir / kLaunchedMarkerName),
                                    text(job.dir / kInstallTriesName)};
  auto environment = windows_installer_environment(values);
  if (!environment) return fail(environment.error());
  // Every value in cmd's environment: cmd would read a path in the batch text in the console's
  // code page.
  InstallerStart start;
  start.program = *system / "cmd.exe";
  start.command_line = windows_interpreter_command_line(platform::display(start.program));
  start.working_dir = job.dir;
  start.environment = std::move(*environment);
  start.hidden = true;
  start.process_record = installer_process_record(job.dir);
  return Installer{windows_batch_text(settings.limits), std::move(start)};
}

Status start_installer(const InstallerStart& start) {
  return platform::spawn_command_line(start.program, start.command_line,
                                      platform::SpawnOptions{start.working_dir, start.environment,
                                                             start.hidden, start.process_record});
}

bool installer_at_work(const fs::path& dir, const UpdateLog& log) {
  const auto text = read_kept_file(installer_process_record(dir), kMaxProcessRecordBytes, log);
  if (!text) return false;
  const auto process = platform::parse_process_record(*text);
  if (!process) return false;
  const auto alive = platform::process_alive(*process);
  // Where that cannot be told, one is taken to be.
  return !alive || *alive;
}

bool watch_cut_off_install(const fs::path& dir, std::string_view version, const UpdateLog& log) {
  const fs::path exe = dir / kFiles.executable;
  const InstallSettings settings;
  auto installer = make_installer(
      {exe, dir, dir / kFiles.verified_download, std::string(version), true}, settings);
  Status started = installer ? platform::write_file(dir / kFiles.installer, installer->text,
                                                    platform::FileAccess::owner)
                             : fail(installer.error());
  if (started) started = settings.start(installer->start);
  if (started) {
    log(fmt::format("install: {} cut off before its start was confirmed; confirming now", version));
    return true;
  }
  log(fmt::format("install: {} cut off; the installer could not be started again: {}", version,
                  started.error()));
  return false;
}

std::optional<std::string> install_folder_refusal(const fs::path& dir) {
  // An update screen whose install can only fail helps no one.
  if (!is_network_path(platform::display(dir))) return std::nullopt;
  return fmt::format("install folder is on the network: {}", platform::display(dir));
}

}  // namespace velmora::update
