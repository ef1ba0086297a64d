#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

// Detached Ed25519 signatures in minisign's format, checked with libsodium. Plain values and
// functions without the platform layer, so the parsers also build into the fuzz target.
namespace velmora::update::minisign {

inline constexpr std::size_t kKeyIdSize = 8;
inline constexpr std::size_t kPublicKeySize = crypto_sign_PUBLICKEYBYTES;
inline constexpr std::size_t kSecretKeySize = crypto_sign_SECRETKEYBYTES;
inline constexpr std::size_t kSignatureSize = crypto_sign_BYTES;
inline constexpr std::size_t kPrehashSize = crypto_generichash_BYTES_MAX;  // BLAKE2b-512

using KeyId = std::array<std::uint8_t, kKeyIdSize>;
using SignatureBytes = std::array<std::uint8_t, kSignatureSize>;
using PrehashDigest = std::array<std::uint8_t, kPrehashSize>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, kPublicKeySize> key{};
};

// "Ed" signs the file itself; "ED" signs the BLAKE2b-512 digest of the file, which can be
// computed while the file streams past.
enum class Algorithm { legacy, prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::prehashed;
  KeyId key_id{};
  SignatureBytes signature{};
  std::string trusted_comment;  // after "trusted comment: ", without the line end
  SignatureBytes global_signature{};
};

// Exactly `size` bytes from standard, padded base64 without white space; nullopt otherwise.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t size);

// A public key given as the base64 line of a "minisign.pub" (white space around it ignored), or
// as the whole file (its untrusted comment line, then that line).
std::optional<PublicKey> parse_public_key(std::string_view text);

// The text of a ".minisig" file: untrusted comment line, signature line, trusted comment line,
// global signature line, each ended by LF or CR LF (the last one may lack it); nothing else.
std::optional<Signature> parse_signature(std::string_view text);

// Whether the trusted comment is the one the key holder signed with this signature.
bool trusted_comment_is_signed(const Signature& signature, const PublicKey& key);
// Whether the signature covers the file, given the file's BLAKE2b-512 digest ("ED" only).
bool verify_prehashed(const Signature& signature, const PublicKey& key,
                      const PrehashDigest& digest);
// Whether the signature covers the file, given the whole file ("Ed" only).
bool verify_legacy(const Signature& signature, const PublicKey& key,
                   std::span<const std::uint8_t> file);

// The value of the item `name` ("version", "file") of a trusted comment: the text after "name:"
// (items are separated by blanks or tabs); nullopt when there is none, or more than one.
std::optional<std::string> trusted_item(std::string_view trusted_comment, std::string_view name);

// BLAKE2b-512 fed piece by piece: minisign's prehash of a file.
class Prehash {
 public:
  Prehash();
  void update(std::span<const std::uint8_t> bytes);
  PrehashDigest finish();

 private:
  crypto_generichash_state state_{};
};

// libsodium's one-time set-up; true when it can be used.
bool sodium_ready();

}  // namespace velmora::update::minisign
