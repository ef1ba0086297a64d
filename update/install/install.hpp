#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "update/install/installer_texts.hpp"
#include "update/launcher_exe.hpp"
#include "update/trust/release_verify.hpp"
#include "update/update_log.hpp"
#include "update/update_state.hpp"

namespace velmora::update {

// How the installer is started. POSIX: the shell with the script's path as its argument.
// Windows: cmd with a command line of its own (cmd reads its command line by rules of its own),
// hidden, in the install folder, every value in its environment, and its process recorded before
// it runs.
struct InstallerStart {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::string command_line;
  std::filesystem::path working_dir;
  platform::EnvironmentEntries environment;
  bool hidden = false;
  std::filesystem::path process_record;
};

// Starts the installer as this system does, without waiting for it.
Status start_installer(const InstallerStart& start);

// What apply_update takes from the system; tests put a temporary directory and a recording
// starter in place of the running executable and the real process start.
struct InstallSettings {
  std::function<Result<std::filesystem::path>()> current_exe = launcher_exe;
  // The identity of the file the process was started from: the installer replaces only that.
  std::function<Result<platform::FileIdentity>()> running_identity = platform::current_exe_identity;
  std::function<Status(const InstallerStart&)> start = start_installer;
  // The Windows batch has no clock in Unix seconds: it counts on from this one's.
  SystemClock clock = std::chrono::system_clock::now;
  InstallerLimits limits;
  PublicKeys public_keys = built_in_public_keys();
};

// What installing says when the file at the executable's name is no longer the one that runs:
// deleted, or replaced (by a newer version, say) since the start. Installing over it could leave
// nothing to start, or put an older version in a newer one's place.
inline constexpr std::string_view kExeReplaced =
    "Velmora wurde seit dem Start ersetzt oder gelöscht; bitte Velmora neu starten";

// Records the path the page names for the verified download; the later path replaces an earlier
// one. It only says which file the page means: what is installed is decided natively.
Status mark_downloaded(UpdateState& state, const std::string& verified_download);

// Installs the file the download worker verified, and only when the path recorded by
// mark_downloaded names that same file; otherwise "Keine Update-Datei". Right before the
// installer is written the file is verified again (size, digest, signature), so a file changed
// since the download fails with the check's text, and a running executable no longer at its
// name with kExeReplaced. Then writes the installer beside the
// executable and the record of the version it installs and starts the installer detached. On
// success the caller must end the process soon: the installer waits for the instance lock. With
// `hide_notes` the pending version is first written to "notes_hidden.txt" in the assets
// directory.
Status apply_update(UpdateState& state, bool hide_notes);
Status apply_update(UpdateState& state, bool hide_notes, const InstallSettings& settings);

}  // namespace velmora::update
