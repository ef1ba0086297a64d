#include "update/check/manifest.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>

#include "update/check/package_reader.hpp"
#include "update/check/strict_json.hpp"
#include "update/update_urls.hpp"
#include "update/version.hpp"

namespace velmora::update {
namespace {

using nlohmann::json;

// Into a std::string or an optional one.
template <class Out>
bool take_string(const json& v, Out& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool take_size(const json& v, std::optional<std::uint64_t>& out) {
  if (!v.is_number_unsigned()) return false;
  out = v.get<std::uint64_t>();
  return true;
}

// The members that describe the file ("signature", "sha256", "size"), each optional. Every form
// of the manifest may carry them; older launchers skip them as unknown keys.
std::array<RecordField, 3> file_fields(UpdateManifest& m) {
  return {{
      {"signature", [&](const json& v) { return take_string(v, m.signature); }},
      {"sha256", [&](const json& v) { return take_string(v, m.sha256); }},
      {"size", [&](const json& v) { return take_size(v, m.size); }},
  }};
}

// "packages" of a manifest object: a bad package is left out, the rest of the manifest stands.
void take_packages(const json& value, UpdateManifest& m) {
  if (!value.is_object()) return;
  const auto member = value.find("packages");
  if (member == value.end()) return;
  auto list = read_packages(*member);
  m.packages = std::move(list.packages);
  m.ignored_packages = std::move(list.ignored);
}

// The lenient object form: nullopt when the value is not of that form (no object, or no string
// "version"); refused when a member that describes the file has the wrong type, since a build
// without keys would then install a file nothing was checked against.
std::optional<Result<UpdateManifest>> lenient_object(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto version = value.find("version");
  if (version == value.end() || !version->is_string()) return std::nullopt;
  UpdateManifest m;
  m.version = version->get<std::string>();
  if (const auto date = value.find("date"); date != value.end() && date->is_string())
    m.date = date->get<std::string>();
  if (const auto notes = value.find("notes"); notes != value.end() && notes->is_array()) {
    for (const auto& note : *notes)
      if (note.is_string()) m.notes.push_back(note.get<std::string>());
  }
  for (const auto& field : file_fields(m)) {
    const auto member = value.find(field.key);
    if (member != value.end() && !field.take(*member))
      return fail(fmt::format("member \"{}\" has the wrong type", field.key));
  }
  take_packages(value, m);
  return m;
}

std::optional<UpdateManifest> plain_version(std::string_view text) {
  const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'v';
  });
  if (!plain) return std::nullopt;
  UpdateManifest m;
  m.version = std::string(text);
  return m;
}

std::optional<UpdateManifest> strict_record(const json& value) {
  UpdateManifest m;
  bool has_version = false;
  const auto file = file_fields(m);
  const std::array<RecordField, 7> fields{{
      {"version",
       [&](const json& v) {
         has_version = take_string(v, m.version);
         return has_version;
       }},
      {"date", [&](const json& v) { return take_string(v, m.date); }},
      {"notes",
       [&](const json& v) {
         if (!v.is_array()) return false;
         m.notes.clear();
         for (const auto& note : v) {
           if (!note.is_string()) return false;
           m.notes.push_back(note.get<std::string>());
         }
         return true;
       }},
      {"download_url", [&](const json& v) { return take_string(v, m.download_url); }},
      file[0],
      file[1],
      file[2],
  }};
  if (!read_record(value, fields, 1) || !has_version) return std::nullopt;
  take_packages(value, m);
  return m;
}

}  // namespace

std::optional<UpdateManifest> parse_manifest_strict(std::string_view text) {
  const auto value = parse_strict_json(text);
  if (!value) return std::nullopt;
  return strict_record(*value);
}

Result<UpdateManifest> parse_server_manifest(std::string_view text) {
  auto value = parse_strict_json(text);
  // A refused text is not read in another form: the lenient forms must not undo the strict rules.
  if (!value && value.error() != kNotJson) return fail(std::move(value.error()));
  if (value) {
    if (auto m = strict_record(*value)) return std::move(*m);
    if (auto m = lenient_object(*value)) return std::move(*m);
  }
  if (auto m = plain_version(text)) return std::move(*m);
  return fail(std::string(kNotAManifest));
}

UpdateManifest normalize_manifest(UpdateManifest manifest) {
  manifest.version = std::string(bare_version(manifest.version));
  manifest.download_url = download_url(manifest);
  return manifest;
}

}  // namespace velmora::update
