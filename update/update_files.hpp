#pragma once

#include <string>
#include <string_view>

// Names of the files the updater reads and writes. The executable suffix (".exe" on Windows,
// none elsewhere) is the only difference between the platforms; both sets stay visible so the
// Windows forms can be checked on any build host.
namespace velmora::update {

struct UpdateFileNames {
  std::string_view executable;  // the launcher itself
  // The new executable, streamed beside the running one, under this name only once verified.
  std::string_view verified_download;
  // The previous executable, kept by installers of earlier versions while the new one proved
  // itself (the installer now leaves the executable alone until the new version confirms).
  std::string_view old_copy;
  std::string_view installer;  // the script that installs the new executable after exit
};

inline constexpr UpdateFileNames kWindowsFiles{"velmora.exe", "velmora_update.exe",
                                               "velmora.exe.old", "velmora_apply_update.bat"};
inline constexpr UpdateFileNames kPosixFiles{"velmora", "velmora_update", "velmora.old",
                                             "velmora_apply_update.sh"};

#ifdef _WIN32
inline constexpr const UpdateFileNames& kFiles = kWindowsFiles;
#else
inline constexpr const UpdateFileNames& kFiles = kPosixFiles;
#endif

// The same on every platform.
inline constexpr std::string_view kUpdateLogName = "velmora-update.log";
inline constexpr std::string_view kUpdaterConfigName = "updater.json";
inline constexpr std::string_view kLocalManifestName = "latest.json";
inline constexpr std::string_view kNotesHiddenName = "notes_hidden.txt";

// The install protocol's files beside the executable.
// Held locked by the running launcher for its whole life; never deleted.
inline constexpr std::string_view kInstanceLockName = "velmora-instance.lock";
// The version being installed, written just before the installer starts.
inline constexpr std::string_view kInstallingRecordName = "velmora-installing.txt";
// Windows: the process id and creation time of the batch installer, while it runs (a batch
// file can hold no lock a start could test): written by its start, read by later starts.
inline constexpr std::string_view kInstallerIdName = "velmora-installing.pid";
// Written by the new version an installer started once it has served the page's first command.
inline constexpr std::string_view kStartedMarkerName = "velmora-started";
// Written first by the launcher an installer starts, before its window: the count of the
// confirmation's deadline starts here, not at the installer's start of it.
inline constexpr std::string_view kLaunchedMarkerName = "velmora-launched";
// Each try of an install that was rolled back, "{version} {how}" per line (installer_texts.hpp).
inline constexpr std::string_view kInstallTriesName = "velmora-install-tries.txt";
// Versions never to be offered again, one per line.
inline constexpr std::string_view kSkippedVersionsName = "velmora-skipped-versions.txt";

// Prefix of the private files a download is streamed into before it gets its public name.
inline std::string staging_prefix(const UpdateFileNames& files = kFiles) {
  return std::string(files.verified_download) + ".part-";
}

}  // namespace velmora::update
