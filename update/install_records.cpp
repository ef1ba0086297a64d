/*
 * Remembers between starts which versions must not be installed again, as plain text lines in the
 * install folder. Nothing is cached: each query rereads its file, so a line that another process
 * appended counts at the next call. note_installed_build turns a leftover mismatch into a skipped
 * version, and may_offer reads that list, so the first has to run before the second for the
 * mismatch to count at the same start.
 */
#include "update/install_records.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <sstream>

#include "platform/platform.hpp"
#include "update/staged_file.hpp"
#include "update/unicode_text.hpp"
#include "update/update_files.hpp"
#include "update/version.hpp"

namespace velmora::update {
namespace {

// The lines of a small text file, each trimmed, blank ones dropped.
std::vector<std::string> text_file_lines(const std::filesystem::path& file) {
  std::vector<std::string> out;
  const auto text = platform::read_file(file);
  if (!text) return out;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    // The view points into line, which the next getline overwrites, so the text is copied into out
    // at once.
    const std::string_view trimmed = trim_unicode_space(line);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace

bool same_version(std::string_view a, std::string_view b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  // Equal means that neither is lower than the other: for 1.2 and 1.2.0 both comparisons are
  // false, so they match.
  return !compare_versions(va, vb) && !compare_versions(vb, va);
}

std::vector<std::string> skipped_versions(const std::filesystem::path& dir) {
  return text_file_lines(dir / kSkippedVersionsName);
}

void skip_version(const std::filesystem::path& dir, std::string_view version) {
  const auto listed = skipped_versions(dir);
  // This compares the text exactly, so 1.2 and 1.2.0 may both be listed. That does no harm,
  // because may_offer compares by same_version.
  if (std::ranges::find(listed, version) != listed.end()) return;
  // Like the log: a list that cannot be written only costs a later offer.
  (void)platform::append_file(dir / kSkippedVersionsName, fmt::format("{}\n", version));
}

std::optional<std::string> installing_version(const std::filesystem::path& dir) {
  const auto lines = text_file_lines(dir / kInstallingRecordName);
  // Only the first line that is not blank counts; an empty file is the same as no record.
  if (lines.empty()) return std::nullopt;
  return lines.front();
}

void note_installed_build(const std::filesystem::path& dir, std::string_view local,
                          const UpdateLog& log) {
  const auto installing = installing_version(dir);
  if (!installing || same_version(*installing, local)) return;
  log(fmt::format("installed build reports {}, not {}; not offered again", local, *installing));
  skip_version(dir, *installing);
}

bool may_offer(const UpdateManifest& manifest, const std::optional<std::filesystem::path>& dir,
               const UpdateLog& log) {
  // The skipped list comes first, so a version on it is logged as such even when the folder is
  // also not writable. An unknown folder has no list to ask and is refused below.
  if (dir) {
    const auto skipped = skipped_versions(*dir);
    if (std::ranges::any_of(
            skipped, [&](const std::string& v) { return same_version(v, manifest.version); })) {
      log(fmt::format("version {} was rolled back before; not offered again", manifest.version));
      return false;
    }
  }
  // An update screen whose install can only fail helps no one.
  if (!dir || !accepts_new_files(*dir)) {
    log(fmt::format("install folder not writable: {}",
                    dir ? platform::display(*dir) : std::string()));
    return false;
  }
  return true;
}

}  // namespace velmora::update
