#include "update/install/install_records.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <sstream>

#include "platform/platform.hpp"
#include "update/install/install_report.hpp"
#include "update/install/install_system.hpp"
#include "update/install/start_steps.hpp"
#include "update/kept_files.hpp"
#include "update/launcher_exe.hpp"
#include "update/unicode_text.hpp"
#include "update/update_files.hpp"
#include "update/version.hpp"

namespace velmora::update {
namespace {

// The lines of a small text file, each trimmed, blank ones dropped.
std::vector<std::string> text_file_lines(const std::filesystem::path& file, std::uint64_t limit,
                                         const UpdateLog& log) {
  std::vector<std::string> out;
  const auto text = read_kept_file(file, limit, log);
  if (!text) return out;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    const std::string_view trimmed = trim_unicode_space(line);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::vector<std::string> installing_record(const std::filesystem::path& dir, const UpdateLog& log) {
  return text_file_lines(dir / kInstallingRecordName, kMaxInstallingRecordBytes, log);
}

// The record's line a start adds when it is given the chance to confirm itself.
constexpr std::string_view kUnconfirmedStart = "unconfirmed start";

void remove_install_files(const std::filesystem::path& dir) {
  for (const std::string_view name : {kFiles.old_copy, kStartedMarkerName, kLaunchedMarkerName,
                                      kInstallingRecordName, kFiles.installer, kInstallerIdName}) {
    (void)platform::remove_file(dir / name);
  }
}

}  // namespace

std::vector<std::string> skipped_versions(const std::filesystem::path& dir, const UpdateLog& log) {
  return text_file_lines(dir / kSkippedVersionsName, kMaxSkippedVersionsBytes, log);
}

std::vector<std::string> rolled_back_versions(const std::filesystem::path& dir,
                                              const UpdateLog& log) {
  auto versions = text_file_lines(dir / kInstallTriesName, kMaxSkippedVersionsBytes, log);
  for (auto& line : versions) line = line.substr(0, line.find(' '));
  return versions;
}

void skip_version(const std::filesystem::path& dir, std::string_view version,
                  const UpdateLog& log) {
  const auto listed = skipped_versions(dir, log);
  if (std::ranges::find(listed, version) != listed.end()) return;
  // Like the log: a list that cannot be written only costs a later offer.
  (void)platform::append_file(dir / kSkippedVersionsName, fmt::format("{}\n", version),
                              platform::FileAccess::owner);
}

std::optional<std::string> installing_version(const std::filesystem::path& dir,
                                              const UpdateLog& log) {
  const auto lines = installing_record(dir, log);
  if (lines.empty()) return std::nullopt;
  return lines.front();
}

void note_installed_build(const std::filesystem::path& dir, std::string_view local,
                          const UpdateLog& log) {
  // A start of the user's during an install is no part of it and judges nothing.
  if (!started_by_installer() && installer_at_work(dir, log)) return;
  const auto installing = installing_version(dir, log);
  if (!installing || same_version(*installing, local)) return;
  log(fmt::format("installed build reports {}, not {}; not offered again", local, *installing));
  skip_version(dir, *installing, log);
}

void resolve_interrupted_install(const std::filesystem::path& dir, std::string_view local,
                                 const UpdateLog& log) {
  const auto record = installing_record(dir, log);
  if (record.empty() || installer_at_work(dir, log)) return;
  const std::string& version = record.front();
  const bool previous_kept = platform::metadata_exists(dir / kFiles.old_copy);
  if (!same_version(version, local)) {
    // The executable in place is the previous one; what is kept beside it is a copy of it.
    remove_install_files(dir);
    log(fmt::format("install: {} cut off; kept {}", version, local));
  } else if (!previous_kept) {
    remove_install_files(dir);
    log(fmt::format("install: installed {}", version));
  } else if (watch_cut_off_install(dir, version, log)) {
    // The batch watches this start as it would have; it confirms or goes back.
  } else if (std::ranges::find(record, kUnconfirmedStart) == record.end()) {
    (void)platform::append_file(dir / kInstallingRecordName, fmt::format("{}\n", kUnconfirmedStart),
                                platform::FileAccess::owner);
  } else if (platform::rename_file(dir / kFiles.old_copy, dir / kFiles.executable)) {
    skip_version(dir, version, log);
    remove_install_files(dir);
    log(fmt::format(
        "install: rolled back {}: no confirmation of a good start after an interrupted install",
        version));
  }
}

void confirm_good_start(const std::filesystem::path& dir, std::string_view local,
                        const UpdateLog& log) {
  // The new version waits for its confirmation run from the verified download's name, or (put in
  // place by an installer of an earlier version) at the public name beside "velmora.old".
  const bool previous_kept = platform::metadata_exists(dir / kFiles.old_copy);
  if (!previous_kept && !started_by_installer()) return;
  if (installer_at_work(dir, log)) {
    // Only the version being installed confirms: the previous one, started because the new file
    // never got into place, would otherwise pass for it.
    if (const auto installing = installing_version(dir, log);
        installing && !same_version(*installing, local))
      return;
    // A marker that cannot be written means no confirmation: the installer goes back.
    if (platform::write_file(dir / kStartedMarkerName, "", platform::FileAccess::owner)) {
      report_confirmed_install(dir, local, log);
      note_installed_version(dir, local, log);
    }
    return;
  }
  // Cut off before the move, the install is not done: the next start at the public name says so.
  if (!previous_kept || runs_before_its_move()) return;
  const auto record = installing_record(dir, log);
  if (record.empty() || !same_version(record.front(), local)) return;
  remove_install_files(dir);
  log(fmt::format("install: installed {}", record.front()));
  report_confirmed_install(dir, local, log);
  note_installed_version(dir, local, log);
}

}  // namespace velmora::update
