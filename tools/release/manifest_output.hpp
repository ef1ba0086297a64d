#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

// A manifest as it goes onto the server: the file, and its minisign signature beside it
// ("{file}.minisig"), which a launcher with keys asks for before it uses the manifest.
namespace velmora::release {

// The trusted comment of a manifest's signature: "velmora manifest channel:{C} published:{T}".
// It never holds "version:" or "file:" items, so that no launcher takes it for an executable's.
std::string manifest_comment(std::string_view channel, std::string_view published);

// The command that signs the manifest file with the publisher's key.
std::string manifest_sign_command(const std::filesystem::path& file, std::string_view comment);

// Writes `text` to `file`; with `secret_key` also its signature to "{file}.minisig", else the
// command to sign it goes to `messages`. An old signature that the new text would not match is
// removed.
Status write_manifest(const std::filesystem::path& file, std::string_view text,
                      std::string_view comment,
                      const std::optional<std::filesystem::path>& secret_key, std::FILE* messages);

// The signature of manifest bytes with the secret key in `secret_key`.
Result<std::string> sign_manifest(const std::filesystem::path& secret_key, std::string_view text,
                                  std::string_view comment);

}  // namespace velmora::release
