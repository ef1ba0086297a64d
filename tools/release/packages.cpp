/*
 * Turns one release executable into its downloads, a whole zstd frame and one patch frame for each
 * earlier executable, and returns the JSON array that describes them. The release and the earlier
 * files are loaded and judged first, so an unfit one is refused before the folder is touched. Each
 * frame is then decoded against the reference it was made with and written only if it gives the
 * release back. The whole download comes first in the array, the patches follow in the order the
 * earlier files were given. An error returns at once and leaves the packages already written in
 * the folder.
 */
#include "tools/release/packages.hpp"

#include <fmt/format.h>
#include <set>

#include "platform/platform.hpp"
#include "tools/release/binary_format.hpp"
#include "tools/release/input_file.hpp"
#include "tools/release/trust_record.hpp"
#include "tools/release/zstd_frames.hpp"
#include "update/trust/release_verify.hpp"
#include "update/version.hpp"

namespace velmora::release {
namespace {

using nlohmann::ordered_json;

// An accepted earlier executable. Its bytes stay in memory as the reference of its patch; the path
// is kept for error texts and for the digest taken later.
struct Previous {
  std::filesystem::path file;
  std::string version;
  std::string bytes;
};

Result<Previous> read_previous(const std::filesystem::path& file, const PackageInput& input,
                               BinaryFormat format) {
  auto bytes = read_input(file, kExecutableLimit);
  if (!bytes) return fail(bytes.error());
  // substr clamps the count, so a file shorter than kFormatHeadBytes is judged by the bytes it
  // has.
  const BinaryFormat found = binary_format(std::string_view(*bytes).substr(0, kFormatHeadBytes));
  if (found != format) {
    return fail(fmt::format("{}: not a build for the same system: {}, the release {}",
                            file.string(), format_name(found), format_name(format)));
  }
  auto record = read_trust_record(file);
  if (!record) return fail(record.error());
  const auto own = update::parse_version(input.version);
  const auto earlier = update::parse_version(record->version);
  // A version that does not parse, on either side, is refused with the same text as one that is
  // not older. For a release 0.3.0, an earlier 0.2.9 goes on and a 0.4.0 stops here.
  if (!own || !earlier || !update::is_newer_version(*own, *earlier)) {
    return fail(fmt::format("{}: version {} is not older than {}", file.string(), record->version,
                            input.version));
  }
  return Previous{file, record->version, std::move(*bytes)};
}

// Writes the package and describes it; `frame` was checked to rebuild the release.
Result<ordered_json> write_package(const PackageInput& input, const std::string& name,
                                   const std::string& frame) {
  const auto file = input.folder / name;
  if (auto written = platform::write_file(file, frame); !written)
    return fail(fmt::format("{}: {}", file.string(), written.error()));
  // The digest comes from the file on disk and not from `frame`, so the entry describes what was
  // stored; the size comparison catches a write that came out short.
  const auto digests = update::digest_file(file, true);
  if (!digests || digests->size != frame.size() || !digests->sha256)
    return fail(fmt::format("cannot read {} back", file.string()));
  return ordered_json{{"url", fmt::format("{}/version/{}/{}", input.base_url, input.version, name)},
                      {"size", frame.size()},
                      {"sha256", *digests->sha256}};
}

// The frame, once decoded as a launcher decodes it, must give the release back byte for byte.
Status check_rebuilds(const std::string& frame, std::string_view reference,
                      const std::string& release, const std::string& name) {
  const auto rebuilt = decompress_frame(frame, reference, release.size());
  if (!rebuilt) return fail(fmt::format("{} does not decode: {}", name, rebuilt.error()));
  if (*rebuilt != release) return fail(fmt::format("{} does not rebuild the release", name));
  return {};
}

}  // namespace

Result<ordered_json> make_packages(const PackageInput& input) {
  if (input.base_url.empty()) return fail("--packages needs --base-url, the packages' server");
  const auto release = read_input(input.executable, kExecutableLimit);
  if (!release) return fail(release.error());
  const BinaryFormat format = binary_format(std::string_view(*release).substr(0, kFormatHeadBytes));
  std::vector<Previous> previous;
  std::set<std::string> versions;
  for (const auto& file : input.previous) {
    auto read = read_previous(file, input, format);
    if (!read) return fail(read.error());
    // A patch's name varies only by the old version: two earlier files of version 0.2.0 would both
    // claim "velmora.from-0.2.0.zst".
    if (!versions.insert(read->version).second)
      return fail(
          fmt::format("{}: a second previous file of version {}", file.string(), read->version));
    previous.push_back(std::move(*read));
  }
  std::error_code error;
  // A folder that already exists is no error here, and with the error code a failure is returned
  // instead of thrown.
  std::filesystem::create_directories(input.folder, error);
  if (error) return fail(fmt::format("{}: {}", input.folder.string(), error.message()));

  const std::string name = input.executable.filename().string();
  ordered_json packages = ordered_json::array();
  const std::string compressed_name = name + ".zst";
  auto compressed = compress_frame(*release);
  if (!compressed) return fail(compressed.error());
  // The whole download is made without a reference, so it must decode with an empty one.
  if (auto ok = check_rebuilds(*compressed, {}, *release, compressed_name); !ok)
    return fail(ok.error());
  auto entry = write_package(input, compressed_name, *compressed);
  if (!entry) return fail(entry.error());
  packages.push_back(std::move(*entry));

  for (const auto& old : previous) {
    const std::string patch_name = fmt::format("{}.from-{}.zst", name, old.version);
    auto patch = compress_frame(*release, old.bytes);
    if (!patch) return fail(fmt::format("{}: {}", old.file.string(), patch.error()));
    if (auto ok = check_rebuilds(*patch, old.bytes, *release, patch_name); !ok)
      return fail(ok.error());
    // "from_sha256" names the exact old executable the patch applies to. The size must still equal
    // that of the bytes the patch was made from.
    const auto old_digests = update::digest_file(old.file, true);
    if (!old_digests || old_digests->size != old.bytes.size() || !old_digests->sha256)
      return fail(fmt::format("cannot read {} again", old.file.string()));
    auto described = write_package(input, patch_name, *patch);
    if (!described) return fail(described.error());
    ordered_json patch_entry = {{"from", old.version}, {"from_sha256", *old_digests->sha256}};
    // Adds "url", "size" and "sha256" behind "from" and "from_sha256". Here "sha256" is the digest
    // of the patch file itself, not of either executable.
    for (const auto& [key, value] : described->items()) patch_entry[key] = value;
    packages.push_back(std::move(patch_entry));
  }
  return packages;
}

}  // namespace velmora::release
