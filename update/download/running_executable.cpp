/*
 * Maps and hashes the running executable when a patch for its version is listed, handing the
 * mapping on with the digest so that choosing and applying the patch rest on the same file.
 */
#include "update/download/running_executable.hpp"

#include "update/trust/file_digester.hpp"

namespace velmora::update {

MappedExecutable map_running_executable(const std::filesystem::path& exe, std::string version,
                                        const UpdateManifest& manifest) {
  MappedExecutable mapped{{std::move(version), std::nullopt}, std::nullopt, std::nullopt};
  if (!patch_for_version(manifest, mapped.running.version)) return mapped;
  auto file = platform::MappedFile::open(exe);
  if (!file) {
    // The digest stays unset here, which makes package_choices pass over the patches.
    mapped.unreadable = file.error();
    return mapped;
  }
  // The digest of the very bytes the patch will be applied to.
  FileDigester digester(true);
  const auto bytes = file->bytes();
  digester.update(FileDigester::Lane::sha256, std::string_view(bytes.data(), bytes.size()));
  mapped.running.sha256 = digester.finish().sha256;
  mapped.file.emplace(std::move(*file));
  return mapped;
}

}  // namespace velmora::update
