#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "tools/release/access_report.hpp"
#include "tools/release/manifest_staging.hpp"

// The publisher's brake: a roll-out whose installs are rolled back too often is paused.
namespace velmora::release {

struct HaltDecision {
  bool halted = false;
  std::string message;  // what was decided and why, for the publisher (or cron's mail)
};

// Pauses the manifest in `manifest_file` (written again, signed with `secret_key` or the command
// printed to `messages`) when the share of "rolled_back" among the reported outcomes of its
// version is above `limit_percent`; a manifest already paused is left as it is.
Result<HaltDecision> halt_if_above(const ReportCounts& counts, double limit_percent,
                                   const std::filesystem::path& manifest_file,
                                   const std::optional<std::filesystem::path>& secret_key,
                                   Clock::time_point now, std::FILE* messages);

}  // namespace velmora::release
