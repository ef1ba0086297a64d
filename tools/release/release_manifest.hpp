#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "tools/release/manifest_staging.hpp"
#include "tools/release/trust_record.hpp"
#include "update/trust/release_verify.hpp"

// The manifest an update server serves for a new executable.
namespace velmora::release {

struct ReleaseInput {
  std::filesystem::path executable;
  std::string version;  // normalised like the launcher does ("v0.3.0" becomes "0.3.0")
  std::string date;
  std::vector<std::string> notes;
  std::string download_url;  // empty: left out, so the launcher uses its default address
  // The update server's address ("https://host"): the download address becomes
  // {base_url}/version/{V}/{file name}, "velmora.exe" for the Windows launcher.
  std::string base_url;
  // Either a secret key without a password to sign with, or a ".minisig" made by minisign.
  std::optional<std::filesystem::path> secret_key;
  std::optional<std::filesystem::path> minisig;
  // The publisher's "minisign.pub" files: the launcher must trust exactly these keys.
  std::vector<std::filesystem::path> public_keys;
  // What the executable trusts (read_trust_record).
  TrustRecord launcher;
  // Accept a test build (the end-to-end tests publish those; never a publisher).
  bool test_build_allowed = false;
  // With a folder: the packages (the executable compressed, a patch from each previous
  // executable) are written there and listed in "packages", under --base-url.
  std::optional<std::filesystem::path> packages;
  std::vector<std::filesystem::path> previous;
  // Channel, roll-out, expiry and the release before, and the time of publishing.
  Staging staging;
  Clock::time_point now = Clock::now();
};

// The manifest's JSON text: "version", "date", "notes", "download_url" (when given),
// "signature", "sha256", "size", then what add_staging adds ("channel", "published", ...). The
// executable must carry a launcher's name ("velmora" or "velmora.exe"), which the trusted comment
// binds, and be of that system's format (ELF, PE); the files given must be regular files, the texts
// UTF-8, the addresses https://, and --base-url the server the launcher was built for. Before it is
// returned the manifest is checked the way a launcher checks the file, against the keys the
// launcher carries; a launcher that does not trust exactly the given keys (a test or development
// build, another publisher's) or reports another version, a wrong key, file name or version fails
// here.
Result<std::string> make_manifest(const ReleaseInput& input);

}  // namespace velmora::release
