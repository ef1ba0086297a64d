/*
 * Decides whether a downloaded file may be installed, by comparing it with its manifest and, when
 * keys are given, with a minisign signature. digest_file streams the file once into its digests,
 * and check_release works from those, reopening the file only for a legacy signature. reverify
 * repeats both steps on the file as it is now on disk. The digests must come from the same file
 * and manifest that are then checked.
 */
#include "update/trust/release_verify.hpp"

#include <fmt/format.h>
#include <fstream>

#include "update/update_texts.hpp"

namespace velmora::update {
namespace {

constexpr std::size_t kReadPiece = 65536;

std::span<const std::uint8_t> as_bytes(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Calls `piece` with the file's bytes in order; false when it cannot be opened or read whole.
template <class Piece>
bool read_pieces(const std::filesystem::path& file, Piece piece) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(kReadPiece);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0) piece(std::string_view(buffer.data(), got));
  }
  // A last piece shorter than the buffer sets failbit along with eofbit, so fail() cannot tell the
  // end from an error. A file of 70000 bytes comes as 65536 and then 4464 bytes, and that second
  // read ends the loop with eof() true.
  return in.eof() && !in.bad();
}

// The legacy form signs the file itself: read it whole, and only if it is still the file whose
// digests were taken.
bool legacy_signature_holds(const minisign::Signature& signature, const minisign::PublicKey& key,
                            const FileDigests& digests, const std::filesystem::path& file) {
  if (digests.size > kLegacySignatureLimit) return false;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(digests.size));
  minisign::Prehash prehash;
  if (!read_pieces(file, [&](std::string_view piece) {
        // A piece that would pass the recorded size is dropped, so a file that has grown cannot
        // push the buffer past its reservation.
        if (bytes.size() + piece.size() > digests.size) return;
        bytes.append(piece);
        prehash.update(as_bytes(piece));
      })) {
    return false;
  }
  // Both comparisons are on the bytes now in memory, the same ones handed to verify_legacy, so a
  // change on disk after this read has no effect.
  if (bytes.size() != digests.size || prehash.finish() != digests.blake2b) return false;
  return minisign::verify_legacy(signature, key, as_bytes(bytes));
}

Status check_signature(const UpdateManifest& manifest, const FileDigests& digests,
                       const PublicKeys& keys, const std::filesystem::path& file,
                       std::string_view signed_name) {
  if (!manifest.signature) return fail(std::string(kUnsignedUpdate));
  const auto signature = minisign::parse_signature(*manifest.signature);
  if (!signature) return fail(std::string(kBadSignature));
  // A key that does not parse or did not sign only moves on to the next; the first whose
  // signatures both hold settles the result, even when that is a version or file mismatch.
  for (const auto& text : keys) {
    const auto key = minisign::parse_public_key(text);
    // The trusted comment is only read once its own signature is known to be genuine.
    if (!key || !minisign::trusted_comment_is_signed(*signature, *key)) continue;
    const bool covers_file = signature->algorithm == minisign::Algorithm::prehashed
                                 ? minisign::verify_prehashed(*signature, *key, digests.blake2b)
                                 : legacy_signature_holds(*signature, *key, digests, file);
    if (!covers_file) continue;
    const auto& comment = signature->trusted_comment;
    // A missing or repeated item gives nullopt, which differs from every string and so fails here
    // too.
    if (minisign::trusted_item(comment, "version") != manifest.version)
      return fail(std::string(kOtherVersionSignature));
    if (minisign::trusted_item(comment, "file") != signed_name)
      return fail(std::string(kOtherFileSignature));
    return {};
  }
  return fail(std::string(kBadSignature));
}

}  // namespace

bool wants_sha256(const UpdateManifest& manifest) {
  return manifest.sha256.has_value();
}

std::optional<FileDigests> digest_file(const std::filesystem::path& file, bool with_sha256) {
  FileDigester digester(with_sha256);
  if (!read_pieces(file, [&](std::string_view piece) { digester.update(piece); }))
    return std::nullopt;
  return digester.finish();
}

Status check_release(const UpdateManifest& manifest, const FileDigests& digests,
                     const PublicKeys& keys, const std::filesystem::path& file,
                     std::string_view signed_name) {
  if (manifest.size && *manifest.size != digests.size) return fail(std::string(kSizeMismatch));
  if (manifest.sha256 && *manifest.sha256 != digests.sha256)
    return fail(std::string(kDigestMismatch));
  if (!keys.empty()) return check_signature(manifest, digests, keys, file, signed_name);
  return {};
}

Status reverify(const VerifiedDownload& download, const PublicKeys& keys) {
  const auto now = digest_file(download.path, wants_sha256(download.manifest));
  if (!now) return fail(std::string(kNoUpdateFile));
  if (now->size != download.digests.size) return fail(std::string(kSizeMismatch));
  // Catches a changed file of equal size even when the manifest names no SHA-256 and there are no
  // keys.
  if (now->blake2b != download.digests.blake2b) return fail(std::string(kDigestMismatch));
  return check_release(download.manifest, *now, keys, download.path);
}

}  // namespace velmora::update
