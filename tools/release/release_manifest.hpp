#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "update/release_verify.hpp"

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
  // The publisher's "minisign.pub": it must be one of the keys the launchers carry; for a build
  // that carries none it is the key to check against.
  std::optional<std::filesystem::path> public_key;
  // The keys the launchers of this build carry.
  update::PublicKeys launcher_keys = update::built_in_public_keys();
};

// The manifest's JSON text: "version", "date", "notes", "download_url" (when given),
// "signature", "sha256", "size". The executable must carry a launcher's name ("velmora" or
// "velmora.exe"), which the trusted comment binds. Before it is returned the manifest is checked
// the way a launcher checks the file, against the keys the launchers carry, so a wrong key, file
// name or version fails here.
Result<std::string> make_manifest(const ReleaseInput& input);

}  // namespace velmora::release
