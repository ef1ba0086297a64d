#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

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
  // Either a secret key without a password to sign with, or a ".minisig" made by minisign
  // together with the public key it must verify against.
  std::optional<std::filesystem::path> secret_key;
  std::optional<std::filesystem::path> minisig;
  std::optional<std::filesystem::path> public_key;
};

// The manifest's JSON text: "version", "date", "notes", "download_url" (when given),
// "signature", "sha256", "size". Before it is returned the manifest is checked the way a launcher
// built with the public key checks the file, so a wrong key, file or version fails here.
Result<std::string> make_manifest(const ReleaseInput& input);

}  // namespace velmora::release
