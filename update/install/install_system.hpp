#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/install/install.hpp"
#include "update/update_log.hpp"

// What each system's installer does its own way. Defined once per system, in update/install/posix/
// and update/install/win32/; CMake builds the folder of the system being built for.
namespace velmora::update {

// What the installer works on, beside the executable.
struct InstallJob {
  std::filesystem::path exe;
  std::filesystem::path dir;
  std::filesystem::path verified_download;
  std::string version;  // empty when none is pending
  bool watch = false;   // only the confirmation wait for the running new version
};

// The installer's text, written beside the executable before it is started, and its start.
struct Installer {
  std::string text;
  InstallerStart start;
};

Result<Installer> make_installer(const InstallJob& job, const InstallSettings& settings);

// Starts the installer again for the confirmation wait of `version`, put in place in `dir` by an
// installer that was cut off, where the running executable cannot be replaced by itself
// (Windows): the installer then restores the previous version unless this start confirms.
// Logs what it did; false where that is not needed, or it failed.
bool watch_cut_off_install(const std::filesystem::path& dir, std::string_view version,
                           const UpdateLog& log);

// Whether an installer is at work in `dir`: it holds the installing record's lock while it runs
// (Windows: its process, named in "velmora-installing.pid", runs). Where that cannot be told,
// one is taken to be; a record that is anything but a regular file is logged and holds nothing.
bool installer_at_work(const std::filesystem::path& dir, const UpdateLog& log);

// Why this system's installer could never run in `dir` (Windows: a network folder, which cmd
// refuses as its working directory); nullopt when it can.
std::optional<std::string> install_folder_refusal(const std::filesystem::path& dir);

// After a confirmed update to `version` in `dir`: what the system lists of the installed program
// names that version (Windows: the DisplayVersion of setup's uninstall entry, only where that entry
// names `dir`). Nothing where the system keeps no such list.
void note_installed_version(const std::filesystem::path& dir, std::string_view version,
                            const UpdateLog& log);

}  // namespace velmora::update
