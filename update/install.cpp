#include "update/install.hpp"

#include "update/installer_script.hpp"
#include "update/update_files.hpp"
#include "update/windows_installer.hpp"

namespace velmora::update {
namespace {

void write_notes_hidden_flag(UpdateState& state) {
  auto version = state.pending.with([](const std::optional<UpdateManifest>& pending) {
    return pending ? std::optional<std::string>(pending->version) : std::nullopt;
  });
  // Neither a broken lock nor a failed write stops the install.
  if (!version || !version->has_value()) return;
  (void)platform::write_file(state.assets_dir / kNotesHiddenName, **version + "\n");
}

// The installer text for this platform and the program that runs it.
struct Installer {
  std::string text;
  std::filesystem::path program;
  std::vector<std::string> args;
};

#ifndef _WIN32
Result<Installer> make_installer(const InstallerPaths& paths) {
  auto text = posix_script_text(paths, platform::current_process_id());
  if (!text) return fail(text.error());
  return Installer{std::move(*text), std::filesystem::path(kPosixShell), {paths.script}};
}

// POSIX paths are bytes and go into the script unchanged.
std::string installer_value(const std::filesystem::path& path) {
  return path.native();
}
#endif

}  // namespace

#ifdef _WIN32
// Writes the batch and the installing record beside the executable and starts the batch with
// cmd, hidden, in the install folder, every value in its environment.
Status start_windows_installer(UpdateState& state, const std::filesystem::path& exe,
                               const std::filesystem::path& new_file,
                               const InstallSettings& settings) {
  const std::filesystem::path dir = exe.parent_path();
  auto version = state.pending.with([](const std::optional<UpdateManifest>& pending) {
    return pending ? pending->version : std::string();
  });
  if (!version) return fail(version.error());
  const auto text = [](const std::filesystem::path& p) { return platform::display(p); };
  const WindowsInstallValues values{
      text(exe),
      text(dir / kWindowsFiles.old_copy),
      text(new_file),
      text(dir / kWindowsFiles.installer),
      text(dir / kInstanceLockName),
      text(platform::InstanceLock::holder_file(dir / kInstanceLockName)),
      text(dir / kStartedMarkerName),
      text(dir / kInstallingRecordName),
      text(dir / kSkippedVersionsName),
      text(dir / kUpdateLogName),
      *version,
      platform::unix_seconds(settings.clock())};
  auto environment = windows_installer_environment(values);
  if (!environment) return fail(environment.error());
  auto system = platform::system_directory();
  if (!system) return fail(system.error());
  const std::filesystem::path cmd = *system / "cmd.exe";

  if (auto written = platform::write_file(dir / kWindowsFiles.installer, windows_batch_text());
      !written) {
    return written;
  }
  // The next start reads it: a version that does not report itself is not offered again.
  if (auto recorded = platform::write_file(dir / kInstallingRecordName, *version + "\n");
      !recorded) {
    return recorded;
  }
  platform::SpawnOptions options{dir, std::move(*environment), true};
  auto started = settings.spawn_command_line(
      cmd, windows_interpreter_command_line(platform::display(cmd)), options);
  // Without a running installer the record would make the next start refuse this version.
  if (!started) (void)platform::remove_file(dir / kInstallingRecordName);
  return started;
}
#endif

Status mark_downloaded(UpdateState& state, const std::string& tmp_path) {
  return state.downloaded.with([&](auto& slot) { slot = platform::path_from_text(tmp_path); });
}

Status apply_update(const host::AppHandle& app, UpdateState& state, bool hide_notes) {
  return apply_update(app, state, hide_notes, InstallSettings{});
}

Status apply_update(const host::AppHandle& app, UpdateState& state, bool hide_notes,
                    const InstallSettings& settings) {
  if (hide_notes) write_notes_hidden_flag(state);

  auto downloaded = state.downloaded.copy();
  if (!downloaded) return fail(downloaded.error());
  if (!downloaded->has_value()) return fail(std::string(kNoUpdateFile));
  const std::filesystem::path new_file = std::move(**downloaded);
  // The installer replaces the executable with this file; without it the installation would be
  // left with nothing to start.
  if (!platform::is_regular_file(new_file)) return fail(std::string(kNoUpdateFile));

  auto exe = settings.current_exe();
  if (!exe) return fail(exe.error());
  const std::filesystem::path dir = exe->parent_path();
  if (dir.empty()) return fail("exe dir fehlt");
#ifdef _WIN32
  if (auto started = start_windows_installer(state, *exe, new_file, settings); !started) {
    return started;
  }
  app->request_exit(0);
  return {};
#else
  const std::filesystem::path script = dir / kFiles.installer;

  const InstallerPaths paths{installer_value(*exe), installer_value(dir / kFiles.old_copy),
                             installer_value(new_file), installer_value(script)};
  auto installer = make_installer(paths);
  if (!installer) return fail(installer.error());

  if (auto written = platform::write_file(script, installer->text); !written) {
    return fail(written.error());
  }
  if (auto started = settings.spawn(installer->program, installer->args); !started) {
    return fail(started.error());
  }
  app->request_exit(0);
  return {};
#endif
}

}  // namespace velmora::update
