#include "tools/release/release_manifest.hpp"

#include <fmt/format.h>
#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "tools/release/release_signing.hpp"
#include "update/check/manifest.hpp"
#include "update/trust/release_verify.hpp"
#include "update/version.hpp"

namespace velmora::release {
namespace {

namespace minisign = update::minisign;

Result<std::string> read_text(const std::filesystem::path& file) {
  auto text = platform::read_file(file);
  if (!text) return fail(fmt::format("{}: {}", file.string(), text.error()));
  return text;
}

// The keys the launcher checks with: exactly the publisher's "minisign.pub" files.
Result<update::PublicKeys> launcher_keys(const ReleaseInput& input, const std::string& version) {
  if (input.public_keys.empty())
    return fail("give the publisher's --public-key (each key the launcher is to trust)");
  update::PublicKeys given;
  for (const auto& file : input.public_keys) {
    auto text = read_text(file);
    if (!text) return fail(text.error());
    const auto key = minisign::parse_public_key(*text);
    if (!key) return fail(fmt::format("{}: not a minisign public key", file.string()));
    given.push_back(public_key_line(*key));
  }
  if (auto trusted = check_launcher_trust(input.launcher, given, version, input.test_build_allowed);
      !trusted)
    return fail(fmt::format("{}: {}", input.executable.string(), trusted.error()));
  return given;
}

Result<std::string> signature_for(const ReleaseInput& input, const std::string& version,
                                  const update::PublicKeys& keys) {
  if (input.secret_key.has_value() == input.minisig.has_value())
    return fail("give either --secret-key or --minisig");
  if (input.minisig) return read_text(*input.minisig);
  auto text = read_text(*input.secret_key);
  if (!text) return fail(text.error());
  auto key = parse_secret_key(*text);
  if (!key) return fail(fmt::format("{}: {}", input.secret_key->string(), key.error()));
  if (std::ranges::find(keys, public_key_line(*key)) == keys.end()) {
    return fail(fmt::format("{}: the secret key belongs to none of the given public keys",
                            input.secret_key->string()));
  }
  return sign_file(*key, input.executable,
                   trusted_comment(version, input.executable.filename().string()));
}

// The launcher's own judgement, with the error texts explained for a publisher.
Status check_like_a_launcher(const update::UpdateManifest& manifest,
                             const update::FileDigests& digests, const update::PublicKeys& keys,
                             const std::filesystem::path& executable) {
  const std::string name = executable.filename().string();
  const auto checked = update::check_release(manifest, digests, keys, executable, name);
  if (checked) return {};
  const std::string how =
      fmt::format("sign with minisign -S -t \"{}\"", trusted_comment(manifest.version, name));
  if (checked.error() == update::kOtherVersionSignature) {
    return fail(fmt::format("the signature's trusted comment does not name version {} ({})",
                            manifest.version, how));
  }
  if (checked.error() == update::kOtherFileSignature) {
    return fail(
        fmt::format("the signature's trusted comment does not name file {} ({})", name, how));
  }
  return fail(
      fmt::format("the signature does not verify with the public key ({})", checked.error()));
}

}  // namespace

Result<std::string> make_manifest(const ReleaseInput& input) {
  update::UpdateManifest manifest;
  manifest.version = input.version;
  manifest = update::normalize_manifest(std::move(manifest));
  if (manifest.version.empty()) return fail("the version is empty");
  // A launcher neither offers nor ranks a version it does not understand: refuse it here.
  if (!update::parse_version(manifest.version))
    return fail(fmt::format(
        "version {} is not MAJOR.MINOR.PATCH with an optional -pre-release and +build; no "
        "launcher would offer it",
        manifest.version));
  if (!input.base_url.empty() && !input.download_url.empty())
    return fail("give either --base-url or --download-url");
  if (!input.base_url.empty() &&
      (!input.base_url.starts_with("https://") || input.base_url.ends_with("/")))
    return fail("--base-url must be https://host without a trailing slash");

  const std::string name = input.executable.filename().string();
  if (name != update::kPosixFiles.executable && name != update::kWindowsFiles.executable) {
    return fail(fmt::format("the executable must be named {} or {}, as the launchers install it",
                            update::kPosixFiles.executable, update::kWindowsFiles.executable));
  }
  const auto keys = launcher_keys(input, manifest.version);
  if (!keys) return fail(keys.error());
  auto signature = signature_for(input, manifest.version, *keys);
  if (!signature) return fail(signature.error());
  const auto digests = update::digest_file(input.executable, true);
  if (!digests) return fail(fmt::format("cannot read {}", input.executable.string()));
  manifest.signature = std::move(*signature);
  manifest.sha256 = digests->sha256;
  manifest.size = digests->size;
  if (auto ok = check_like_a_launcher(manifest, *digests, *keys, input.executable); !ok)
    return fail(ok.error());

  nlohmann::ordered_json json;
  json["version"] = manifest.version;
  json["date"] = input.date;
  json["notes"] = input.notes;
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
