#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "update/check/boot_state.hpp"
#include "update/download/download_report.hpp"

// The update service's values as the page receives them: the reply of `get_boot_state` and the
// download's three events with their payloads.
namespace velmora::shell {

inline constexpr std::string_view kProgressEvent = "update-progress";
inline constexpr std::string_view kReadyEvent = "update-ready";
inline constexpr std::string_view kErrorEvent = "update-error";

// {"mode":…,"version":…,"manifest":…} in that order; the manifest's four members the page shows
// in the order "version", "date", "notes", "download_url" ("signature", "sha256" and "size" never
// go to the page), or null.
std::string boot_state_json(const update::BootState& boot);

// {"pct","loaded","total"} in that order.
std::string progress_payload(const update::DownloadProgress& progress);
// {"manifest","tmpPath"}, sorted by name, the manifest's four members too. The page reads only
// "tmpPath"; the manifest stays in the payload as it always was.
std::string ready_payload(const update::DownloadReady& ready);
// The message as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string error_payload(std::string_view message);

}  // namespace velmora::shell
