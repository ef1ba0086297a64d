#include "update/install.hpp"

#include "update/assets_dir.hpp"
#include "update/update_files.hpp"
#include "update/windows_installer.hpp"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;

// The version being installed; nothing when none is pending or the lock is broken, which does
// not stop the install.
std::optional<std::string> pending_version(UpdateState& state) {
  auto version = state.pending.with([](const std::optional<UpdateManifest>& pending) {
    return pending ? std::optional<std::string>(pending->version) : std::nullopt;
  });
  return version ? *version : std::nullopt;
}

void write_notes_hidden_flag(UpdateState& state, const std::optional<std::string>& version) {
  // A failed write does not stop the install.
  const auto flag = assets_file(state.assets_dir, kNotesHiddenName);
  if (version && flag) (void)platform::write_file(*flag, *version + "\n");
}

// What the installer works on, beside the executable.
struct InstallJob {
  fs::path exe;
  fs::path dir;
  fs::path new_file;
  std::string version;  // empty when none is pending
  bool watch = false;   // only the confirmation wait for the running new version
};

#ifdef _WIN32
// The batch and how cmd is started on it: hidden, in the install folder, every value in its
// environment (cmd would read a path in the batch text in the console's code page).
struct Installer {
  std::string text;
  fs::path program;
  std::string command_line;
  platform::SpawnOptions options;
};

Result<Installer> make_installer(const InstallJob& job, const InstallSettings& settings) {
  const auto text = [](const fs::path& p) { return platform::display(p); };
  auto system = platform::system_directory();
  if (!system) return fail(system.error());
  const fs::path lock = job.dir / kInstanceLockName;
  const WindowsInstallValues values{text(job.exe),
                                    text(job.dir / kFiles.old_copy),
                                    text(job.new_file),
                                    text(job.dir / kFiles.installer),
                                    text(lock),
                                    text(platform::lock_holder_file(lock)),
                                    text(job.dir / kStartedMarkerName),
                                    text(job.dir / kInstallingRecordName),
                                    text(job.dir / kSkippedVersionsName),
                                    text(job.dir / kUpdateLogName),
                                    text(*system),
                                    text(job.dir / kInstallerIdName),
                                    job.version,
                                    platform::unix_seconds(settings.clock()),
                                    job.watch};
  auto environment = windows_installer_environment(values);
  if (!environment) return fail(environment.error());
  fs::path cmd = *system / "cmd.exe";
  std::string line = windows_interpreter_command_line(platform::display(cmd));
  return Installer{
      windows_batch_text(), std::move(cmd), std::move(line),
      platform::SpawnOptions{job.dir, std::move(*environment), true, job.dir / kInstallerIdName}};
}

Status start_installer(const Installer& installer, const InstallSettings& settings) {
  return settings.spawn_command_line(installer.program, installer.command_line, installer.options);
}
#else
// The POSIX script and the shell that runs it. Paths are bytes there and go in unchanged.
struct Installer {
  std::string text;
  fs::path program;
  std::vector<std::string> args;
};

Result<Installer> make_installer(const InstallJob& job, const InstallSettings& settings) {
  const fs::path script = job.dir / kFiles.installer;
  const InstallerPaths paths{job.exe.native(),
                             (job.dir / kFiles.old_copy).native(),
                             job.new_file.native(),
                             script.native(),
                             (job.dir / kInstanceLockName).native(),
                             (job.dir / kStartedMarkerName).native(),
                             (job.dir / kUpdateLogName).native(),
                             (job.dir / kSkippedVersionsName).native(),
                             (job.dir / kInstallingRecordName).native()};
  auto text = posix_script_text(paths, job.version, settings.limits);
  if (!text) return fail(text.error());
  return Installer{std::move(*text), fs::path(kPosixShell), {paths.script}};
}

Status start_installer(const Installer& installer, const InstallSettings& settings) {
  return settings.spawn(installer.program, installer.args);
}
#endif

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// The worker's verified file, when the page's recorded path names that same file.
Result<VerifiedDownload> verified_download(UpdateState& state) {
  auto recorded = state.downloaded.copy();
  if (!recorded) return fail(recorded.error());
  if (!recorded->has_value()) return fail(std::string(kNoUpdateFile));
  auto verified = state.verified->copy();
  if (!verified) return fail(verified.error());
  if (!verified->has_value() || !same_file(**recorded, (*verified)->path))
    return fail(std::string(kNoUpdateFile));
  return std::move(**verified);
}

}  // namespace

Status mark_downloaded(UpdateState& state, const std::string& tmp_path) {
  return state.downloaded.with([&](auto& slot) { slot = platform::path_from_text(tmp_path); });
}

#ifdef _WIN32
Status watch_unconfirmed_start(const std::filesystem::path& exe, std::string_view version,
                               const InstallSettings& settings) {
  const fs::path dir = exe.parent_path();
  auto installer =
      make_installer({exe, dir, dir / kFiles.downloaded, std::string(version), true}, settings);
  if (!installer) return fail(installer.error());
  if (auto written = platform::write_file(dir / kFiles.installer, installer->text,
                                          platform::FileAccess::owner);
      !written) {
    return fail(written.error());
  }
  return start_installer(*installer, settings);
}
#endif

Status apply_update(UpdateState& state, bool hide_notes) {
  return apply_update(state, hide_notes, InstallSettings{});
}

Status apply_update(UpdateState& state, bool hide_notes, const InstallSettings& settings) {
  const auto version = pending_version(state);
  if (hide_notes) write_notes_hidden_flag(state, version);

  auto verified = verified_download(state);
  if (!verified) return fail(verified.error());
  const fs::path new_file = verified->path;
  // The installer replaces the executable with this file; without it the installation would be
  // left with nothing to start.
  if (!platform::is_regular_file(new_file)) return fail(std::string(kNoUpdateFile));

  const auto exe = settings.current_exe();
  const auto folder = executable_dir(exe);
  if (!folder) return fail(folder.error());
  const fs::path& dir = *folder;
  const fs::path installing = dir / kInstallingRecordName;

  auto installer = make_installer({*exe, dir, new_file, version.value_or("")}, settings);
  if (!installer) return fail(installer.error());

  if (auto still_good = reverify(*verified, settings.public_keys); !still_good) return still_good;
  if (auto written = platform::write_file(dir / kFiles.installer, installer->text,
                                          platform::FileAccess::owner);
      !written) {
    return fail(written.error());
  }
  // The next start compares its own version with this record: a build that does not report
  // the version it was installed as is not offered again.
  if (version) {
    if (auto written =
            platform::write_file(installing, *version + "\n", platform::FileAccess::owner);
        !written) {
      return fail(written.error());
    }
  }
  // Without a running installer the record would make the next start refuse this version.
  if (auto started = start_installer(*installer, settings); !started) {
    (void)platform::remove_file(installing);
    return fail(started.error());
  }
  return {};
}

}  // namespace velmora::update
