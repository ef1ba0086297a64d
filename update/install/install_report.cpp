/*
 * Carries one pair of versions from the start of an install to the later start that learns how it
 * ended. The pair is written to a small file, and the two report functions match opposite ends of
 * it against the running version: the target for a confirmed install, the origin for a rollback.
 * On a match the file is removed before the report is sent, so a stop between the two loses a
 * report rather than repeating it.
 */
#include "update/install/install_report.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "update/download/outcome_report.hpp"
#include "update/install/install_records.hpp"
#include "update/install/install_system.hpp"
#include "update/kept_files.hpp"
#include "update/version.hpp"

namespace velmora::update {
namespace {

constexpr std::uint64_t kMaxInstallReportBytes = 512;

struct InstallPair {
  std::string from, to;
};

std::optional<InstallPair> read_pair(const std::filesystem::path& dir, const UpdateLog& log) {
  const auto text = read_kept_file(dir / kInstallReportName, kMaxInstallReportBytes, log);
  if (!text) return std::nullopt;
  std::string_view line = *text;
  if (line.ends_with('\n')) line.remove_suffix(1);
  const auto blank = line.find(' ');
  // Both halves must be non-empty: "1.2 1.3" splits at 3, while "1.2 " fails because 3 + 1 reaches
  // its size of 4.
  if (blank == std::string_view::npos || blank == 0 || blank + 1 >= line.size())
    return std::nullopt;
  return InstallPair{std::string(line.substr(0, blank)), std::string(line.substr(blank + 1))};
}

}  // namespace

void note_install_for_report(const std::filesystem::path& dir, std::string_view from,
                             std::string_view to) {
  (void)platform::write_file(dir / kInstallReportName, fmt::format("{} {}\n", from, to),
                             platform::FileAccess::owner);
}

void report_confirmed_install(const std::filesystem::path& dir, std::string_view local,
                              const UpdateLog& log) {
  const auto pair = read_pair(dir, log);
  // On a mismatch the file stays, so report_rollback can still match its other end.
  if (!pair || !same_version(pair->to, local)) return;
  (void)platform::remove_file(dir / kInstallReportName);
  send_outcome_report(pair->from, pair->to, Outcome::installed, log);
}

void report_rollback(const std::filesystem::path& dir, std::string_view local,
                     const UpdateLog& log) {
  const auto pair = read_pair(dir, log);
  // While an installer is at work the outcome is open, so the pair is kept for a later start.
  if (!pair || !same_version(pair->from, local) || installer_at_work(dir, log)) return;
  (void)platform::remove_file(dir / kInstallReportName);
  // A rolled-back try is recorded whether or not the version is skipped for good.
  const auto is_new = [&](const std::string& v) { return same_version(v, pair->to); };
  // With the version on neither list, the install counts as cut off and its pair is dropped
  // unreported.
  if (std::ranges::any_of(rolled_back_versions(dir, log), is_new) ||
      std::ranges::any_of(skipped_versions(dir, log), is_new))
    send_outcome_report(pair->from, pair->to, Outcome::rolled_back, log);
}

}  // namespace velmora::update
