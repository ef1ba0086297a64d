#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#ifdef _WIN32
#include "platform/win32/platform_win32.hpp"
#else
#include "platform/posix/platform_posix.hpp"
#endif
#include "update/installer_script.hpp"
#include "update/release_verify.hpp"
#include "update/update_state.hpp"

namespace velmora::update {

// What apply_update takes from the system; tests put a temporary directory and a recording
// starter in place of the running executable and the real process start.
struct InstallSettings {
  std::function<Result<std::filesystem::path>()> current_exe = platform::current_exe;
#ifdef _WIN32
  // The batch's start: cmd with a command line of its own, the install folder as working
  // directory and the values in its environment.
  std::function<Status(const std::filesystem::path&, std::string_view,
                       const platform::SpawnOptions&)>
      spawn_command_line = platform::spawn_command_line;
  // The batch has no clock in Unix seconds: it counts on from this one's.
  std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
#else
  std::function<Status(const std::filesystem::path&, const std::vector<std::string>&)> spawn =
      platform::spawn_detached;
  InstallerLimits limits;
#endif
  PublicKeys public_keys = built_in_public_keys();
};

// Records the path the page names for the downloaded file; the later path replaces an earlier
// one. It only says which file the page means: what is installed is decided natively.
Status mark_downloaded(UpdateState& state, const std::string& tmp_path);

// Installs the file the download worker verified, and only when the path recorded by
// mark_downloaded names that same file; otherwise "Keine Update-Datei". Right before the
// installer is written the file is verified again (size, digest, signature), so a file changed
// since the download fails with the check's text. Then writes the installer beside the
// executable and the record of the version it installs and starts the installer detached. On
// success the caller must end the process soon: the installer waits for the instance lock. With
// `hide_notes` the pending version is first written to "notes_hidden.txt" in the assets
// directory.
Status apply_update(UpdateState& state, bool hide_notes);
Status apply_update(UpdateState& state, bool hide_notes, const InstallSettings& settings);

#ifdef _WIN32
// Starts the batch installer for its confirmation wait alone: `exe`, of `version`, was put in
// place by an installer that no longer runs and has yet to confirm a good start. The batch
// restores the previous executable unless it does (the running executable cannot be replaced
// by itself on Windows).
Status watch_unconfirmed_start(const std::filesystem::path& exe, std::string_view version,
                               const InstallSettings& settings = {});
#endif

}  // namespace velmora::update
