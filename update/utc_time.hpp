#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace velmora::update {

// A time as the manifest writes it: RFC 3339 in UTC with whole seconds, exactly
// "YYYY-MM-DDTHH:MM:SSZ" ("2027-01-10T12:00:00Z"). One form only, so that two manifests'
// times compare without any reading of offsets or fractions; nullopt for anything else.
std::optional<std::chrono::sys_seconds> parse_utc_time(std::string_view text);

}  // namespace velmora::update
