#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "platform/platform.hpp"
#include "update/update_state.hpp"

namespace velmora::update {

// What apply_update takes from the system; tests put a temporary directory and a recording
// starter in place of the running executable and the real process start.
struct InstallSettings {
  std::function<Result<std::filesystem::path>()> current_exe = platform::current_exe;
  std::function<Status(const std::filesystem::path&, const std::vector<std::string>&)> spawn =
      platform::spawn_detached;
#ifdef _WIN32
  // The batch's start: cmd with a command line of its own, the install folder as working
  // directory and the values in its environment.
  std::function<Status(const std::filesystem::path&, std::string_view,
                       const platform::SpawnOptions&)>
      spawn_command_line = platform::spawn_command_line;
  std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
#endif
};

// Records the downloaded file's path; the later path replaces an earlier one.
Status mark_downloaded(UpdateState& state, const std::string& tmp_path);

// Writes the installer beside the executable, starts it detached and asks the host to end the
// process with code 0. With `hide_notes` the pending version is first written to
// "notes_hidden.txt" in the assets directory. Refuses with "Keine Update-Datei" unless the
// recorded path names an existing regular file that can be put into the installer.
Status apply_update(const host::AppHandle& app, UpdateState& state, bool hide_notes);
Status apply_update(const host::AppHandle& app, UpdateState& state, bool hide_notes,
                    const InstallSettings& settings);

}  // namespace velmora::update
