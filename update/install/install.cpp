#include "update/install/install.hpp"

#include <chrono>
#include <thread>

#include "update/assets_dir.hpp"
#include "update/executable_dir.hpp"
#include "update/install/install_report.hpp"
#include "update/install/install_system.hpp"
#include "update/update_files.hpp"
#include "update/update_texts.hpp"
#include "update/version_info.hpp"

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

// Whether the file at the executable's name is still the one this process was started from.
bool still_running_file(const fs::path& exe, const InstallSettings& settings) {
  const auto running = settings.running_identity();
  const auto named = platform::file_identity(exe);
  return running && named && *running == *named;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// The worker's verified file, when the page's recorded path names that same file.
Result<VerifiedDownload> installable_download(UpdateState& state) {
  auto recorded = state.downloaded.copy();
  if (!recorded) return fail(recorded.error());
  if (!recorded->has_value()) return fail(std::string(kNoUpdateFile));
  auto verified = state.verified->copy();
  if (!verified) return fail(verified.error());
  if (!verified->has_value() || !same_file(**recorded, (*verified)->path))
    return fail(std::string(kNoUpdateFile));
  return std::move(**verified);
}

// This launcher holds the folder until it ends; a start after it finds the installing record
// either claimed by the installer or cut off. The moment between the installer's start and its
// claim is kept inside this launcher's life (a few milliseconds; bounded).
void wait_for_installer_to_claim(const fs::path& dir) {
  using namespace std::chrono_literals;
  const UpdateLog log{dir / kUpdateLogName};
  const fs::path record = dir / kInstallingRecordName;
  for (int tries = 0;
       tries < 200 && platform::metadata_exists(record) && !installer_at_work(dir, log); ++tries)
    std::this_thread::sleep_for(10ms);
}

}  // namespace

Status mark_downloaded(UpdateState& state, const std::string& verified_download) {
  return state.downloaded.with(
      [&](auto& slot) { slot = platform::path_from_text(verified_download); });
}

Status apply_update(UpdateState& state, bool hide_notes) {
  return apply_update(state, hide_notes, InstallSettings{});
}

Status apply_update(UpdateState& state, bool hide_notes, const InstallSettings& settings) {
  const auto version = pending_version(state);
  if (hide_notes) write_notes_hidden_flag(state, version);

  auto verified = installable_download(state);
  if (!verified) return fail(verified.error());
  const fs::path verified_download = verified->path;
  // The installer replaces the executable with this file; without it the installation would be
  // left with nothing to start.
  if (!platform::is_regular_file(verified_download)) return fail(std::string(kNoUpdateFile));

  const auto exe = settings.current_exe();
  const auto folder = executable_dir(exe);
  if (!folder) return fail(folder.error());
  const fs::path& dir = *folder;
  const fs::path installing = dir / kInstallingRecordName;

  auto installer = make_installer({*exe, dir, verified_download, version.value_or("")}, settings);
  if (!installer) return fail(installer.error());

  if (auto still_good = reverify(*verified, settings.public_keys); !still_good) return still_good;
  if (auto written = platform::write_file(dir / kFiles.installer, installer->text,
                                          platform::FileAccess::owner);
      !written) {
    return fail(written.error());
  }
  if (!still_running_file(*exe, settings)) {
    (void)platform::remove_file(dir / kFiles.installer);
    return fail(std::string(kExeReplaced));
  }
  // The next start compares its own version with this record: a build that does not report
  // the version it was installed as is not offered again.
  if (version) {
    if (auto written =
            platform::write_file(installing, *version + "\n", platform::FileAccess::owner);
        !written) {
      return fail(written.error());
    }
    note_install_for_report(dir, LOCAL_VERSION, *version);
  }
  // Without a running installer the record would make the next start refuse this version.
  if (auto started = settings.start(installer->start); !started) {
    (void)platform::remove_file(installing);
    return fail(started.error());
  }
  wait_for_installer_to_claim(dir);
  return {};
}

}  // namespace velmora::update
