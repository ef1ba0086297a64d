#pragma once

#include <filesystem>
#include <string_view>

#include "update/update_log.hpp"

// Which install a report is owed for: written beside the executable when an install starts
// ("{from} {to}"), taken by the version that learns how it ended: the new one once it has
// confirmed its start ("installed"), or the old one at its next start after a rollback
// ("rolled_back"). Read by the kept-file rules; each install is reported at most once.
namespace velmora::update {

inline constexpr std::string_view kInstallReportName = "velmora-install-report";

// Records that `from` is installing `to` in `dir`.
void note_install_for_report(const std::filesystem::path& dir, std::string_view from,
                             std::string_view to);

// The running `local` has confirmed its start: "installed" when the record names it as the
// version installed.
void report_confirmed_install(const std::filesystem::path& dir, std::string_view local,
                              const UpdateLog& log);

// At a start of `local` that holds the folder: "rolled_back" when the record names `local` as
// the version installed from and the version it installed was put on the skipped list; a record
// of an install that was cut off is dropped without a report.
void report_rollback(const std::filesystem::path& dir, std::string_view local,
                     const UpdateLog& log);

}  // namespace velmora::update
