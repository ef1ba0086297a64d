#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "update/trust/minisign.hpp"

// Signing a release the way `minisign -S` does, with a secret key that is not password-protected
// (made by `minisign -G -W`).
namespace velmora::release {

struct SecretKey {
  update::minisign::KeyId id{};
  std::array<std::uint8_t, update::minisign::kSecretKeySize> key{};
};

// The text of a minisign secret key file. A password-protected key is refused with a text that
// says how to go on.
Result<SecretKey> parse_secret_key(std::string_view text);

// The base64 line of the public key that belongs to `key`, as in a "minisign.pub".
std::string public_key_line(const SecretKey& key);
std::string public_key_line(const update::minisign::PublicKey& key);

// The trusted comment that binds a signature to a version: "velmora version:{V} file:{name}".
std::string trusted_comment(std::string_view version, std::string_view file_name);

// The ".minisig" text of a prehashed ("ED") signature of the file with this trusted comment.
Result<std::string> sign_file(const SecretKey& key, const std::filesystem::path& file,
                              std::string_view trusted_comment);
// The same over bytes held in memory (a manifest).
Result<std::string> sign_bytes(const SecretKey& key, std::string_view bytes,
                               std::string_view trusted_comment);

}  // namespace velmora::release
