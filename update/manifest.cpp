/*
 * Turns a server's reply into an UpdateManifest by trying three readers, from the strictest to the
 * loosest. The strict one refuses the whole text over one bad member, the lenient one needs only a
 * version string and drops what does not fit, and the last takes a bare version number.
 * normalize_manifest is a separate step that the parsers do not call, so until it runs the version
 * stays as it was sent.
 */
#include "update/manifest.hpp"

#include <algorithm>
#include <array>

#include "update/strict_json.hpp"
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
  // A negative number, a fraction or a number in quotes is refused here; out is then left as it
  // was.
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

std::optional<UpdateManifest> lenient_object(std::string_view text) {
  const json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, broken JSON gives a discarded value, which is not an object either, so
  // this one test covers both.
  if (!value.is_object()) return std::nullopt;
  const auto version = value.find("version");
  if (version == value.end() || !version->is_string()) return std::nullopt;
  UpdateManifest m;
  m.version = version->get<std::string>();
  if (const auto date = value.find("date"); date != value.end() && date->is_string())
    m.date = date->get<std::string>();
  if (const auto notes = value.find("notes"); notes != value.end() && notes->is_array()) {
    // A note of another type is dropped alone: ["a", 5] gives just "a" here, while the strict
    // reader refuses the manifest.
    for (const auto& note : *notes)
      if (note.is_string()) m.notes.push_back(note.get<std::string>());
  }
  // Kept when of the right type, like "date".
  for (const auto& field : file_fields(m)) {
    if (const auto member = value.find(field.key); member != value.end()) (void)field.take(*member);
  }
  return m;
}

std::optional<UpdateManifest> plain_version(std::string_view text) {
  // Only digits, dots and v pass, so v1.2.3 is taken, while 1.2-beta, an error page or a text with
  // a line break is not.
  const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'v';
  });
  if (!plain) return std::nullopt;
  UpdateManifest m;
  m.version = std::string(text);
  return m;
}

}  // namespace

std::optional<UpdateManifest> parse_manifest_strict(std::string_view text) {
  const auto value = parse_strict_json(text);
  if (!value) return std::nullopt;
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
  // The flag is needed because m.version is empty by default, so the field alone cannot tell a
  // missing version from an empty one.
  if (!read_record(*value, fields, 1) || !has_version) return std::nullopt;
  return m;
}

std::optional<UpdateManifest> parse_server_manifest(std::string_view text) {
  if (auto m = parse_manifest_strict(text)) return m;
  // A reply of just 1.2 is valid JSON but a number, not an object, so it passes this reader by and
  // is taken as a plain version.
  if (auto m = lenient_object(text)) return m;
  return plain_version(text);
}

UpdateManifest normalize_manifest(UpdateManifest manifest) {
  manifest.version = std::string(bare_version(manifest.version));
  // The version is stripped first because download_url is given the manifest and so sees the bare
  // form.
  manifest.download_url = download_url(manifest);
  return manifest;
}

}  // namespace velmora::update
