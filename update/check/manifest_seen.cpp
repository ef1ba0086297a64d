#include "update/check/manifest_seen.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/platform.hpp"
#include "update/kept_files.hpp"
#include "update/utc_time.hpp"

namespace velmora::update {

std::optional<std::chrono::sys_seconds> newest_manifest_seen(const std::filesystem::path& dir,
                                                             const UpdateLog& log) {
  const auto file = dir / kManifestSeenName;
  const auto text = read_kept_file(file, kMaxManifestSeenBytes, log);
  if (!text) return std::nullopt;
  std::string_view time = *text;
  if (time.ends_with('\n')) time.remove_suffix(1);
  auto seen = parse_utc_time(time);
  // A damaged record protects nothing; the next accepted manifest writes it again.
  if (!seen) report_file_left_aside(file, "not a time", log);
  return seen;
}

void keep_manifest_seen(const std::filesystem::path& dir, std::chrono::sys_seconds published,
                        const UpdateLog& log) {
  const auto file = dir / kManifestSeenName;
  const auto written =
      platform::write_file(file, fmt::format("{:%Y-%m-%dT%H:%M:%SZ}\n", published));
  if (!written) log(fmt::format("{}: {}", platform::display(file), written.error()));
}

}  // namespace velmora::update
