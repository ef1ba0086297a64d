/*
 * Accepts a manifest when one of the given keys signed both its exact bytes and a trusted comment
 * with the manifest prefix. A missing signature has its own error; every other failure gives the
 * same one.
 */
#include "update/trust/manifest_signature.hpp"

#include <span>

#include "update/trust/minisign.hpp"

namespace velmora::update {

Status verify_manifest_signature(std::string_view bytes,
                                 const std::optional<std::string>& signature,
                                 const PublicKeys& keys) {
  if (!signature) return fail(std::string(kManifestSignatureMissing));
  const auto parsed = minisign::parse_signature(*signature);
  if (!parsed || !minisign::sodium_ready()) return fail(std::string(kManifestSignatureInvalid));
  const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size());
  // The digest does not depend on the key, so it is taken once before the loop; left empty, it
  // selects the legacy check.
  std::optional<minisign::PrehashDigest> digest;
  if (parsed->algorithm == minisign::Algorithm::prehashed) {
    minisign::Prehash prehash;
    prehash.update(file);
    digest = prehash.finish();
  }
  // A key that does not parse or match is passed over, so one bad entry does not block the others;
  // an empty list ends in failure.
  for (const auto& text : keys) {
    const auto key = minisign::parse_public_key(text);
    // The trusted comment is only read once its own signature is known to be genuine.
    if (!key || !minisign::trusted_comment_is_signed(*parsed, *key)) continue;
    const bool covers = digest ? minisign::verify_prehashed(*parsed, *key, *digest)
                               : minisign::verify_legacy(*parsed, *key, file);
    if (covers && parsed->trusted_comment.starts_with(kManifestCommentStart)) return {};
  }
  return fail(std::string(kManifestSignatureInvalid));
}

}  // namespace velmora::update
