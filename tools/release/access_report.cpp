/*
 * Turns access log lines into outcome counts per pair of versions, and those counts into a share
 * and a text report. read_access_logs passes each line to count_report_line, which cuts out the
 * request, splits its path and adds one to a slot of the map. The slots stand in the order of
 * kOutcomes, and the later functions index them by it. rolled_back_share adds up the pairs that
 * end at one version, while format_report keeps the pairs apart.
 */
#include "tools/release/access_report.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "tools/release/input_file.hpp"

namespace velmora::release {
namespace {

constexpr std::string_view kReportPath = "/update/report/";
// An index into kOutcomes: it has to change with the position of "rolled_back" there.
constexpr std::size_t kRolledBack = 1;

// The request of a "combined" line: `addr - user [time] "GET /path HTTP/1.1" status ...`. nginx
// writes a quote inside the request as \x22, so the next quote ends it.
std::string_view request_of(std::string_view line) {
  const auto open = line.find("] \"");
  if (open == std::string_view::npos) return {};
  const auto start = open + 3;
  const auto end = line.find('"', start);
  // A request without its closing quote gives an empty view, which then fails the "GET " test of
  // the caller.
  return end == std::string_view::npos ? std::string_view() : line.substr(start, end - start);
}

// The next '/'-separated part of `path`, taken off it.
std::string_view next_part(std::string_view& path) {
  // From "1.0/1.1/installed" this returns "1.0" and leaves "1.1/installed"; without a slash it
  // returns the whole text and leaves nothing.
  const auto slash = path.find('/');
  const auto part = path.substr(0, slash);
  path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  return part;
}

}  // namespace

void count_report_line(std::string_view line, ReportCounts& counts) {
  std::string_view request = request_of(line);
  if (!request.starts_with("GET ")) return;
  request.remove_prefix(4);
  std::string_view path = request.substr(0, request.find(' '));
  if (!path.starts_with(kReportPath)) return;
  path.remove_prefix(kReportPath.size());
  const auto from = next_part(path);
  const auto to = next_part(path);
  const auto outcome = path;
  // What is left after two parts must be the bare outcome, so a further path part or a query
  // string drops the line.
  if (from.empty() || to.empty() || outcome.find_first_of("/?") != std::string_view::npos) return;
  const auto known = std::ranges::find(kOutcomes, outcome);
  if (known == kOutcomes.end()) return;
  // A pair seen for the first time starts with zeros, since the map value-initialises its array.
  ++counts[{std::string(from), std::string(to)}][known - kOutcomes.begin()];
}

Result<ReportCounts> read_access_logs(const std::vector<std::filesystem::path>& logs) {
  ReportCounts counts;
  for (const auto& log : logs) {
    auto read = for_each_line(log, [&](std::string_view line) { count_report_line(line, counts); });
    if (!read) return fail(read.error());
  }
  return counts;
}

double Share::percent() const {
  return total == 0 ? 0.0 : 100.0 * static_cast<double>(rolled_back) / static_cast<double>(total);
}

bool Share::above(double limit_percent) const {
  // With 5 of 100 and a limit of 5 this compares 500 > 500, which is false. No outcomes at all is
  // never above, even for a negative limit.
  return total > 0 &&
         static_cast<double>(rolled_back) * 100.0 > limit_percent * static_cast<double>(total);
}

Share rolled_back_share(const ReportCounts& counts, std::string_view version) {
  Share share;
  for (const auto& [transition, outcomes] : counts) {
    if (transition.second != version) continue;
    share.rolled_back += outcomes[kRolledBack];
    // Failed downloads and verifications count in the total too: {90, 5, 3, 2} gives 5 of 100.
    for (const auto n : outcomes) share.total += n;
  }
  return share;
}

std::string format_report(const ReportCounts& counts) {
  std::string out;
  // The map sorts versions as text, so 1.10 comes before 1.9.
  for (const auto& [transition, outcomes] : counts) {
    Share share;
    share.rolled_back = outcomes[kRolledBack];
    for (const auto n : outcomes) share.total += n;
    out += fmt::format("{} -> {}:", transition.first, transition.second);
    for (std::size_t i = 0; i < kOutcomes.size(); ++i)
      out += fmt::format(" {} {}", kOutcomes[i], outcomes[i]);
    out += fmt::format(", rolled back {:.1f} %\n", share.percent());
  }
  if (counts.empty()) out = "no outcome reports\n";
  return out;
}

}  // namespace velmora::release
