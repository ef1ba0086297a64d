/*
 * Turns a release description into the JSON text of an update manifest. make_manifest normalises
 * the version first, because the trusted comment, the download address and the JSON all carry it.
 * signature_for then signs the executable or reads a finished signature, and either way returns it
 * together with its public key. Only after check_like_a_launcher has accepted signature, digests
 * and version is any JSON built, so a failure yields an error text and never a partial manifest.
 */
#include "tools/release/release_manifest.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "tools/release/release_signing.hpp"
#include "update/manifest.hpp"
#include "update/release_verify.hpp"

namespace velmora::release {
namespace {

namespace minisign = update::minisign;

// Keeps a signature with the key it must match, so that both ways of getting one end in the same
// check.
struct Signed {
  std::string signature;   // the ".minisig" text
  std::string public_key;  // the base64 line it verifies with
};

// Puts the path before the error, since up to two files are read and the publisher must see which
// one failed.
Result<std::string> read_text(const std::filesystem::path& file) {
  auto text = platform::read_file(file);
  if (!text) return fail(fmt::format("{}: {}", file.string(), text.error()));
  return text;
}

Result<Signed> signature_for(const ReleaseInput& input, const std::string& version) {
  // Equal flags mean both were given or neither was; one message covers the two cases.
  if (input.secret_key.has_value() == input.minisig.has_value())
    return fail("give either --secret-key or --minisig");
  if (input.secret_key) {
    auto text = read_text(*input.secret_key);
    if (!text) return fail(text.error());
    auto key = parse_secret_key(*text);
    if (!key) return fail(fmt::format("{}: {}", input.secret_key->string(), key.error()));
    // The comment holds the normalised version: "v0.3.0" and velmora.exe give "velmora
    // version:0.3.0 file:velmora.exe".
    auto signature = sign_file(*key, input.executable,
                               trusted_comment(version, input.executable.filename().string()));
    if (!signature) return fail(signature.error());
    return Signed{std::move(*signature), public_key_line(*key)};
  }
  if (!input.public_key) return fail("--minisig needs the --public-key it was made for");
  auto signature = read_text(*input.minisig);
  auto public_key = read_text(*input.public_key);
  if (!signature) return fail(signature.error());
  if (!public_key) return fail(public_key.error());
  // Parsing the key and writing it out again gives the same single base64 line as the signing
  // branch, whatever else the file held.
  const auto key = minisign::parse_public_key(*public_key);
  if (!key) return fail(fmt::format("{}: not a minisign public key", input.public_key->string()));
  return Signed{std::move(*signature), public_key_line(*key)};
}

// The launcher's own judgement, with the error texts explained for a publisher.
Status check_like_a_launcher(const update::UpdateManifest& manifest,
                             const update::FileDigests& digests, const Signed& signed_by,
                             const std::filesystem::path& executable) {
  // The key list holds just this release's public key, so the verdict depends on no other key.
  const auto checked = update::check_release(manifest, digests, {signed_by.public_key}, executable);
  if (checked) return {};
  // This error gets its own text because the publisher can mend it by signing again with the
  // comment printed here.
  if (checked.error() == update::kOtherVersionSignature) {
    return fail(fmt::format(
        "the signature's trusted comment does not name version {} (sign with minisign -S -t "
        "\"{}\")",
        manifest.version, trusted_comment(manifest.version, executable.filename().string())));
  }
  return fail(
      fmt::format("the signature does not verify with the public key ({})", checked.error()));
}

}  // namespace

Result<std::string> make_manifest(const ReleaseInput& input) {
  update::UpdateManifest manifest;
  manifest.version = input.version;
  manifest = update::normalize_manifest(std::move(manifest));
  // Tested after normalising, so a version that shrinks to nothing is refused as well.
  if (manifest.version.empty()) return fail("the version is empty");
  if (!input.base_url.empty() && !input.download_url.empty())
    return fail("give either --base-url or --download-url");
  if (!input.base_url.empty() &&
      (!input.base_url.starts_with("https://") || input.base_url.ends_with("/")))
    return fail("--base-url must be https://host without a trailing slash");

  auto signed_by = signature_for(input, manifest.version);
  if (!signed_by) return fail(signed_by.error());
  // The flag asks for the SHA-256 too, which the manifest lists; signing needs only the BLAKE2b
  // digest.
  const auto digests = update::digest_file(input.executable, true);
  if (!digests) return fail(fmt::format("cannot read {}", input.executable.string()));
  manifest.signature = signed_by->signature;
  manifest.sha256 = digests->sha256;
  manifest.size = digests->size;
  if (auto ok = check_like_a_launcher(manifest, *digests, *signed_by, input.executable); !ok)
    return fail(ok.error());

  // ordered_json keeps the order of assignment; the plain json type would sort the keys by name.
  nlohmann::ordered_json json;
  json["version"] = manifest.version;
  json["date"] = input.date;
  json["notes"] = input.notes;
  // Both addresses together were refused above, so at most one of these two statements writes the
  // key.
  if (!input.download_url.empty()) json["download_url"] = input.download_url;
  if (!input.base_url.empty())
    json["download_url"] = fmt::format("{}/version/{}/{}", input.base_url, manifest.version,
                                       input.executable.filename().string());
  json["signature"] = *manifest.signature;
  json["sha256"] = *manifest.sha256;
  json["size"] = *manifest.size;
  return json.dump(2) + "\n";
}

}  // namespace velmora::release
