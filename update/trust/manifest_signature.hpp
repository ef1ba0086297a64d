#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "update/trust/release_verify.hpp"

// A manifest is signed like a release, in a file of its own beside it ("{address}.minisig",
// "latest.json.minisig"): minisign over the manifest's exact bytes, with a trusted comment that
// begins "velmora manifest", so that an executable's signature ("velmora version:V file:F") is
// never taken for one.
namespace velmora::update {

inline constexpr std::string_view kManifestSignatureSuffix = ".minisig";
inline constexpr std::string_view kManifestCommentStart = "velmora manifest";
// A signature file is four short lines; anything much larger is not one.
inline constexpr std::uint64_t kMaxManifestSignatureBytes = 8 * 1024;

inline constexpr std::string_view kManifestSignatureMissing = "manifest signature missing";
inline constexpr std::string_view kManifestSignatureInvalid = "manifest signature invalid";

// Whether `signature` (the text of the ".minisig" file; nullopt when there was none) is a
// manifest signature by one of `keys` over exactly `bytes`.
Status verify_manifest_signature(std::string_view bytes,
                                 const std::optional<std::string>& signature,
                                 const PublicKeys& keys);

}  // namespace velmora::update
