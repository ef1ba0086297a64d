#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

// Strict reading of the updater's JSON files.
namespace velmora::update {

// Limits checked before and while a text is read, so that a hostile answer costs little: the
// updater's files are a few kilobytes and a few levels deep.
inline constexpr std::size_t kMaxJsonBytes = 1024 * 1024;
inline constexpr std::size_t kMaxJsonDepth = 16;

// Why a text is not read as JSON at all (a later reading as plain text may still take it).
inline constexpr std::string_view kNotJson = "not JSON";

// One JSON value with nothing but JSON white space (space, tab, LF, CR) around it. Not JSON
// (kNotJson): a leading byte-order mark, any other text before or after the value. Refused, with
// a text that says why: more than kMaxJsonBytes (looked at before parsing), arrays and objects
// nested deeper than kMaxJsonDepth, and an object that names a key twice (at any depth).
Result<nlohmann::json> parse_strict_json(std::string_view text);

// One member of a record: its key and how to take its value (false: wrong type, reject).
struct RecordField {
  std::string_view key;
  std::function<bool(const nlohmann::json&)> take;
};

// Reads a record given as an object (known keys taken, others skipped whatever their value) or
// as an array of up to fields.size() members in field order (at least `min_array_size`).
// False when the value must be rejected. Required members are the caller's to check.
bool read_record(const nlohmann::json& value, std::span<const RecordField> fields,
                 std::size_t min_array_size);

}  // namespace velmora::update
