/*
 * Builds the JSON text of an update manifest and refuses what a launcher would not accept. The
 * version is normalised first, because the key check, the trusted comment and the download address
 * use that form. Texts, files, addresses and keys are checked before anything is signed, and
 * signature and digests then go through the launcher's own check. Packages are written only after
 * that, so a release with a bad signature leaves none behind, and the staging members are added
 * last. The first error ends the run and becomes the result.
 */
#include "tools/release/release_manifest.hpp"

#include <fmt/format.h>
#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/text.hpp"
#include "tools/release/binary_format.hpp"
#include "tools/release/input_file.hpp"
#include "tools/release/packages.hpp"
#include "tools/release/release_signing.hpp"
#include "update/check/manifest.hpp"
#include "update/trust/release_verify.hpp"
#include "update/version.hpp"

namespace velmora::release {
namespace {

namespace minisign = update::minisign;

Result<std::string> read_text(const std::filesystem::path& file) {
  return read_input(file, kTextFileLimit);
}

// A launcher downloads only over TLS; "file:", "javascript:", "ftp:" or "http:" addresses, or
// one with blanks or control characters in it, would fail on every install.
bool is_https_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return false;
  const std::string_view rest = url.substr(kScheme.size());
  // A host must follow the scheme: if the rest is "/velmora" or "?v=1", there is none.
  if (rest.empty() || rest.find_first_of("/?#") == 0) return false;
  return std::ranges::all_of(url, [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative; the cast makes the range test
    // hold for them. Only 0x21 to 0x7e pass, so an address with non-ASCII letters has to be given
    // in its encoded form.
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && c != '\\';
  });
}

// The texts that go into the manifest must be UTF-8: a launcher shows them on its page.
Status check_texts(const ReleaseInput& input) {
  if (!is_valid_utf8(input.date)) return fail("--date is not UTF-8 text");
  for (std::size_t i = 0; i < input.notes.size(); ++i) {
    if (!is_valid_utf8(input.notes[i]))
      return fail(fmt::format("--note {} is not UTF-8 text", i + 1));
  }
  return {};
}

// Where the download goes: the given address, or the one under --base-url, which must be the
// server the build asks for its manifest.
Status check_addresses(const ReleaseInput& input) {
  // Both may be empty; the manifest then has no "download_url".
  if (!input.base_url.empty() && !input.download_url.empty())
    return fail("give either --base-url or --download-url");
  // "/version/..." is appended to this address: a trailing slash would double the slash, and after
  // a "?" or "#" the path would become part of the query or fragment.
  if (!input.base_url.empty() &&
      (!is_https_address(input.base_url) || input.base_url.ends_with("/") ||
       input.base_url.find_first_of("?#") != std::string::npos))
    return fail("--base-url must be https://host without a trailing slash");
  if (!input.download_url.empty() && !is_https_address(input.download_url))
    return fail("--download-url must be an https:// address");
  // Compared as plain text, so a spelling that differs only in case counts as another server.
  if (!input.base_url.empty() && input.launcher.server != input.base_url) {
    return fail(fmt::format(
        "{}: the executable asks the server {} for updates, not --base-url {}: build it with "
        "VELMORA_UPDATE_BASE_URL={}",
        input.executable.string(), input.launcher.server, input.base_url, input.base_url));
  }
  return {};
}

// Every file given is a regular file, and the executable's format is the one its name installs.
Status check_files(const ReleaseInput& input) {
  // Opening is only a trial here, and each file is closed again at once. The contents are read
  // later, by launcher_keys and signature_for; a missing file thus fails before any signing.
  for (const auto& file : input.public_keys) {
    if (auto opened = open_input(file); !opened) return fail(opened.error());
  }
  // Both are optional at this point. That exactly one of them is given is checked in
  // signature_for.
  for (const auto& file : {input.minisig, input.secret_key}) {
    if (!file) continue;
    if (auto opened = open_input(*file); !opened) return fail(opened.error());
  }
  const auto head = read_input_head(input.executable, kFormatHeadBytes);
  if (!head) return fail(head.error());
  if (auto format = check_format(*head, input.executable.filename().string()); !format)
    return fail(fmt::format("{}: {}", input.executable.string(), format.error()));
  return {};
}

// The keys the launcher checks with: exactly the publisher's "minisign.pub" files.
Result<update::PublicKeys> launcher_keys(const ReleaseInput& input, const std::string& version) {
  if (input.public_keys.empty())
    return fail("give the publisher's --public-key (each key the launcher is to trust)");
  update::PublicKeys given;
  for (const auto& file : input.public_keys) {
    auto text = read_text(file);
    if (!text) return fail(text.error());
    // Each key is parsed and written out anew by public_key_line, so the comment line and line
    // ends of its file play no part in the comparisons that follow.
    const auto key = minisign::parse_public_key(*text);
    if (!key) return fail(fmt::format("{}: not a minisign public key", file.string()));
    given.push_back(public_key_line(*key));
  }
  if (auto trusted = check_launcher_trust(input.launcher, given, version, input.test_build_allowed);
      !trusted)
    return fail(fmt::format("{}: {}", input.executable.string(), trusted.error()));
  return given;
}

// Takes over a finished signature text or signs the executable itself. A signature from a file is
// not verified here; make_manifest passes both kinds through check_like_a_launcher.
Result<std::string> signature_for(const ReleaseInput& input, const std::string& version,
                                  const update::PublicKeys& keys) {
  // Equal answers mean that both were given or neither; either case is refused.
  if (input.secret_key.has_value() == input.minisig.has_value())
    return fail("give either --secret-key or --minisig");
  if (input.minisig) {
    auto text = read_text(*input.minisig);
    // The whole text goes into the manifest, its unsigned comment line too.
    if (text && !is_valid_utf8(*text))
      return fail(fmt::format("{}: not UTF-8 text", input.minisig->string()));
    // A failed read also ends here, its error handed on unchanged.
    return text;
  }
  auto text = read_text(*input.secret_key);
  if (!text) return fail(text.error());
  auto key = parse_secret_key(*text);
  if (!key) return fail(fmt::format("{}: {}", input.secret_key->string(), key.error()));
  // Both sides were made by public_key_line, so the key id must match as well as the key. A wrong
  // secret key is noticed before it signs anything.
  if (std::ranges::find(keys, public_key_line(*key)) == keys.end()) {
    return fail(fmt::format("{}: the secret key belongs to none of the given public keys",
                            input.secret_key->string()));
  }
  // The comment carries the bare file name without its folder, the same name check_like_a_launcher
  // passes on.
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
  // For version 0.3.0 and the file velmora the advice reads: sign with minisign -S -t "velmora
  // version:0.3.0 file:velmora".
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
  // What is neither of the two cases above gets this general text, with the launcher's own error
  // in brackets.
  return fail(
      fmt::format("the signature does not verify with the public key ({})", checked.error()));
}

}  // namespace

Result<std::string> make_manifest(const ReleaseInput& input) {
  update::UpdateManifest manifest;
  manifest.version = input.version;
  // Normalising takes a whole manifest, so one with nothing but the version set is sent through
  // it. From here on manifest.version is used and input.version is not.
  manifest = update::normalize_manifest(std::move(manifest));
  if (manifest.version.empty()) return fail("the version is empty");
  // A launcher neither offers nor ranks a version it does not understand: refuse it here.
  if (!update::parse_version(manifest.version))
    return fail(fmt::format(
        "version {} is not MAJOR.MINOR.PATCH with an optional -pre-release and +build; no "
        "launcher would offer it",
        manifest.version));
  if (auto texts = check_texts(input); !texts) return fail(texts.error());
  const std::string name = input.executable.filename().string();
  // The name must match exactly: "velmora-0.3.0" is refused. This runs before check_files, which
  // judges the executable's format by its name.
  if (name != update::kPosixFiles.executable && name != update::kWindowsFiles.executable) {
    return fail(fmt::format("the executable must be named {} or {}, as the launchers install it",
                            update::kPosixFiles.executable, update::kWindowsFiles.executable));
  }
  if (auto files = check_files(input); !files) return fail(files.error());
  if (auto addresses = check_addresses(input); !addresses) return fail(addresses.error());
  const auto keys = launcher_keys(input, manifest.version);
  if (!keys) return fail(keys.error());
  auto signature = signature_for(input, manifest.version, *keys);
  if (!signature) return fail(signature.error());
  // sign_file digests the executable by itself, so the signature and this digest must come from
  // the same content to pass the check below.
  const auto digests = update::digest_file(input.executable, true);
  if (!digests) return fail(fmt::format("cannot read {}", input.executable.string()));
  manifest.signature = std::move(*signature);
  manifest.sha256 = digests->sha256;
  manifest.size = digests->size;
  if (auto ok = check_like_a_launcher(manifest, *digests, *keys, input.executable); !ok)
    return fail(ok.error());

  // An ordered_json keeps the order of insertion, so the members appear in the text as they are
  // assigned here.
  nlohmann::ordered_json json;
  json["version"] = manifest.version;
  json["date"] = input.date;
  json["notes"] = input.notes;
  if (!input.download_url.empty()) json["download_url"] = input.download_url;
  // At most one of these two assignments runs, since check_addresses refuses both addresses
  // together. Version 0.3.0 of velmora.exe gets {base_url}/version/0.3.0/velmora.exe.
  if (!input.base_url.empty())
    json["download_url"] = fmt::format("{}/version/{}/{}", input.base_url, manifest.version,
                                       input.executable.filename().string());
  json["signature"] = *manifest.signature;
  json["sha256"] = *manifest.sha256;
  json["size"] = *manifest.size;
  // Only make_packages uses the previous files; without a folder they would be ignored without a
  // word.
  if (!input.previous.empty() && !input.packages)
    return fail("--previous makes patches: give --packages FOLDER for them");
  if (input.packages) {
    // The fields are filled by position, so this list must keep the order of PackageInput:
    // executable, version, previous, folder, base_url.
    auto packages = make_packages(
        {input.executable, manifest.version, input.previous, *input.packages, input.base_url});
    if (!packages) return fail(packages.error());
    json["packages"] = std::move(*packages);
  }
  // Runs once the release's own members are in place, with input.now as the time of publishing.
  if (auto staged = add_staging(json, input.staging, input.now); !staged)
    return fail(staged.error());
  // dump throws on text that is not UTF-8, which is why the date, the notes and a given signature
  // were checked before.
  return json.dump(2) + "\n";
}

}  // namespace velmora::release
