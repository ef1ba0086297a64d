#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "update/trust/file_digester.hpp"
#include "update/trust/minisign.hpp"
#include "update/update_files.hpp"
#include "update/update_manifest.hpp"

// Whether a downloaded file is the release its manifest describes: the size and SHA-256 the
// manifest names, and with public keys built in a minisign signature by one of them whose trusted
// comment names the manifest's version.
namespace velmora::update {

inline constexpr std::string_view kUnsignedUpdate = "Update nicht signiert";
inline constexpr std::string_view kBadSignature = "Signatur ungültig";
inline constexpr std::string_view kOtherVersionSignature =
    "Signatur gehört zu einer anderen Version";
inline constexpr std::string_view kOtherFileSignature = "Signatur gehört zu einer anderen Datei";
inline constexpr std::string_view kDigestMismatch = "Prüfsumme stimmt nicht";
inline constexpr std::string_view kSizeMismatch = "Größe stimmt nicht";

// A legacy ("Ed") signature covers the whole file, which then has to be read into memory at
// once; larger files need the prehashed form that minisign makes by default.
inline constexpr std::uint64_t kLegacySignatureLimit = 64 * 1024 * 1024;

// The signed file's name as the trusted comment gives it ("file:velmora", "file:velmora.exe"):
// a release for one platform, or any other file, is not installed as this platform's launcher.
inline constexpr std::string_view kSignedFileName = kFiles.executable;

// Minisign public keys, each the base64 line of a "minisign.pub".
using PublicKeys = std::vector<std::string>;

// The keys the build put in (CMake option VELMORA_UPDATE_PUBLIC_KEYS); empty for an unsigned
// build.
PublicKeys built_in_public_keys();

// Whether the manifest asks for the SHA-256 of the file.
bool wants_sha256(const UpdateManifest& manifest);

// Reads the file in pieces and takes its digests; nullopt when it cannot be read.
std::optional<FileDigests> digest_file(const std::filesystem::path& file, bool with_sha256);

// The checks of a finished file against its manifest, in this order: "size" (when given) equals
// the bytes received, "sha256" (when given) matches, and with keys a signature by one of them
// covers the file, and its trusted comment holds exactly one "version:" naming the manifest's
// version and exactly one "file:" naming `signed_name`. The file itself is read again only for a
// legacy signature. The error is the German text shown to the user.
Status check_release(const UpdateManifest& manifest, const FileDigests& digests,
                     const PublicKeys& keys, const std::filesystem::path& file,
                     std::string_view signed_name = kSignedFileName);

// A file the download worker received and checked, as the installer may take it.
struct VerifiedDownload {
  std::filesystem::path path;
  UpdateManifest manifest;
  FileDigests digests;
};

// Reads the verified file again: it must still have the recorded size and digest and still pass
// check_release. Anything that changed it on disk since the download fails here.
Status reverify(const VerifiedDownload& download, const PublicKeys& keys);

}  // namespace velmora::update
