#include "update/install.hpp"

#include "update/assets_dir.hpp"
#include "update/update_files.hpp"

namespace velmora::update {
namespace {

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

// The installer text for this platform and the program that runs it.
struct Installer {
  std::string text;
  std::filesystem::path program;
  std::vector<std::string> args;
};

Result<Installer> make_installer(const InstallerPaths& paths,
                                 [[maybe_unused]] std::string_view version,
                                 [[maybe_unused]] const InstallerLimits& limits) {
#ifdef _WIN32
  auto text = windows_batch_text(paths);
  if (!text) return fail(text.error());
  return Installer{std::move(*text), std::filesystem::path(kWindowsInterpreter),
                   windows_interpreter_args(paths.script)};
#else
  auto text = posix_script_text(paths, version, limits);
  if (!text) return fail(text.error());
  return Installer{std::move(*text), std::filesystem::path(kPosixShell), {paths.script}};
#endif
}

// Windows reads the installer's values as text; POSIX paths are bytes and go in unchanged.
std::string installer_value(const std::filesystem::path& path) {
#ifdef _WIN32
  return platform::display(path);
#else
  return path.native();
#endif
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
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
  return state.downloaded.with([&](auto& slot) { slot = std::filesystem::path(tmp_path); });
}

Status apply_update(const host::AppHandle& app, UpdateState& state, bool hide_notes) {
  return apply_update(app, state, hide_notes, InstallSettings{});
}

Status apply_update(const host::AppHandle& app, UpdateState& state, bool hide_notes,
                    const InstallSettings& settings) {
  const auto version = pending_version(state);
  if (hide_notes) write_notes_hidden_flag(state, version);

  auto verified = verified_download(state);
  if (!verified) return fail(verified.error());
  const std::filesystem::path new_file = verified->path;
  // The installer replaces the executable with this file; without it the installation would be
  // left with nothing to start.
  if (!platform::is_regular_file(new_file)) return fail(std::string(kNoUpdateFile));

  const auto exe = settings.current_exe();
  const auto folder = executable_dir(exe);
  if (!folder) return fail(folder.error());
  const std::filesystem::path& dir = *folder;
  const std::filesystem::path script = dir / kFiles.installer;
  const std::filesystem::path installing = dir / kInstallingRecordName;

  const InstallerPaths paths{installer_value(*exe),
                             installer_value(dir / kFiles.old_copy),
                             installer_value(new_file),
                             installer_value(script),
                             installer_value(dir / kInstanceLockName),
                             installer_value(dir / kStartedMarkerName),
                             installer_value(dir / kUpdateLogName),
                             installer_value(dir / kSkippedVersionsName),
                             installer_value(installing)};
  auto installer = make_installer(paths, version.value_or(""), settings.limits);
  if (!installer) return fail(installer.error());

  if (auto still_good = reverify(*verified, settings.public_keys); !still_good) return still_good;
  if (auto written = platform::write_file(script, installer->text); !written) {
    return fail(written.error());
  }
  // The next start compares its own version with this record: a build that does not report
  // the version it was installed as is not offered again.
  if (version) {
    if (auto written = platform::write_file(installing, *version + "\n"); !written) {
      return fail(written.error());
    }
  }
  if (auto started = settings.spawn(installer->program, installer->args); !started) {
    (void)platform::remove_file(installing);
    return fail(started.error());
  }
  app->request_exit(0);
  return {};
}

}  // namespace velmora::update
