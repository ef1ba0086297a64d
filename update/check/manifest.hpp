#pragma once

#include <optional>
#include <string_view>

#include "platform/result.hpp"
#include "update/update_manifest.hpp"

namespace velmora::update {

// The strict form (a "latest.json", and the first try on a server answer): an object with
// "version" (required), "date", "notes" (array of strings), "download_url", and the optional
// "signature", "sha256" (strings) and "size" (a non-negative integer), each of exactly that JSON
// type; or an array of one to seven of them in that order.
std::optional<UpdateManifest> parse_manifest_strict(std::string_view text);

// Why a server answer is not a manifest in any form; other refusals say what is wrong.
inline constexpr std::string_view kNotAManifest = "not a manifest";

// A server answer, already trimmed: the strict form; else any JSON object whose "version" is a
// string (its string "date" and the string elements of its "notes" array are kept, its
// "download_url" never is; "signature", "sha256" and "size" must have their strict types); else
// a plain text made only of ASCII digits, "." and "v". Refused whatever the form, with a text that
// says why: more than kMaxJsonBytes, nesting deeper than kMaxJsonDepth, a member given twice, a
// member describing the file with the wrong type.
Result<UpdateManifest> parse_server_manifest(std::string_view text);

// Version trimmed of Unicode white space and stripped of leading lowercase "v"s; a blank
// download URL becomes the default download URL of that version (any other stays untouched).
UpdateManifest normalize_manifest(UpdateManifest manifest);

}  // namespace velmora::update
