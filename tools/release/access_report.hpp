#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

// What the launchers' outcome reports say, read from the update server's access logs (nginx's
// default "combined" format): one GET /update/report/{from}/{to}/{outcome} per install.
namespace velmora::release {

inline constexpr std::array<std::string_view, 4> kOutcomes = {"installed", "rolled_back",
                                                              "download_failed", "verify_failed"};

using OutcomeCounts = std::array<std::uint64_t, kOutcomes.size()>;
// Keyed by (from, to).
using ReportCounts = std::map<std::pair<std::string, std::string>, OutcomeCounts>;

// Counts the line when it is a report; any other request, or a line of another form, is
// skipped.
void count_report_line(std::string_view line, ReportCounts& counts);

Result<ReportCounts> read_access_logs(const std::vector<std::filesystem::path>& logs);

// One line per from→to: each outcome's count and the share rolled back.
std::string format_report(const ReportCounts& counts);

// The outcomes of the installs that went to `version`: how many were rolled back of how many.
struct Share {
  std::uint64_t rolled_back = 0;
  std::uint64_t total = 0;
  double percent() const;
  // Strictly above: a share exactly at the limit does not halt.
  bool above(double limit_percent) const;
};
Share rolled_back_share(const ReportCounts& counts, std::string_view version);

}  // namespace velmora::release
