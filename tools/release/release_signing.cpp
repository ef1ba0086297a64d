/*
 * Reads minisign secret keys that have no password, and writes public key lines and signature
 * texts with libsodium. A key file is cut up by fixed offsets and accepted only if its parts fit
 * together. Files and bytes in memory are both reduced to a BLAKE2b digest and then signed in one
 * shared place, once over the digest and once over that signature with the trusted comment.
 * Parsing a key also makes sure that libsodium is ready, which the signing functions do not do
 * themselves, so the key is to be parsed first.
 */
#include "tools/release/release_signing.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cstring>
#include <vector>

#include "update/trust/release_verify.hpp"

namespace velmora::release {
namespace {

namespace minisign = update::minisign;

// Layout of a minisign secret key: algorithm "Ed", key derivation ("Sc" for scrypt, two zero
// bytes for none), checksum algorithm "B2", salt, two limits, then key id, key (seed and public
// half) and checksum, the BLAKE2b-256 of algorithm, key id and key.
constexpr std::size_t kKdfOffset = 2;
// The fields before the key id add up to 54 bytes. With minisign's 8-byte id and 64-byte key, the
// key starts at 62 and the checksum at 126, and the whole is 158 bytes.
constexpr std::size_t kKeyIdOffset = 2 + 2 + 2 + 32 + 8 + 8;
constexpr std::size_t kKeyOffset = kKeyIdOffset + minisign::kKeyIdSize;
constexpr std::size_t kChecksumOffset = kKeyOffset + minisign::kSecretKeySize;
constexpr std::size_t kChecksumSize = 32;
constexpr std::size_t kSecretKeyFileSize = kChecksumOffset + kChecksumSize;

// Whether the key is whole: its checksum matches (minisign -W writes none, all zeros), and the
// public half it carries is the one its seed makes.
bool key_is_whole(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, kChecksumSize> sum{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sum.size());
  crypto_generichash_update(&state, bytes.data(), 2);
  // The checksum covers two separate stretches, the algorithm and then key id with key. The key
  // derivation, salt and limits between them are left out.
  crypto_generichash_update(&state, bytes.data() + kKeyIdOffset,
                            minisign::kKeyIdSize + minisign::kSecretKeySize);
  crypto_generichash_final(&state, sum.data(), sum.size());
  const std::uint8_t* stored = bytes.data() + kChecksumOffset;
  // An all-zero checksum counts as none stored, and the test of the public half below then decides
  // alone.
  if (!sodium_is_zero(stored, kChecksumSize) &&
      sodium_memcmp(sum.data(), stored, kChecksumSize) != 0)
    return false;
  std::array<std::uint8_t, minisign::kPublicKeySize> made{};
  std::array<std::uint8_t, minisign::kSecretKeySize> unused{};
  // An Ed25519 secret key is its 32-byte seed followed by the 32-byte public key. The pair is made
  // again from the seed, and its public key compared with the stored second half.
  crypto_sign_seed_keypair(made.data(), unused.data(), bytes.data() + kKeyOffset);
  // This scratch buffer held a full secret key. sodium_memzero is used because a compiler may drop
  // a plain memset of memory that is not read again.
  sodium_memzero(unused.data(), unused.size());
  return sodium_memcmp(made.data(), bytes.data() + kKeyOffset + crypto_sign_SEEDBYTES,
                       made.size()) == 0;
}

// The encoded length from libsodium includes a terminating zero: the 42 bytes of a public key line
// need 57, of which 56 are text. The resize at the end cuts the zero off.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Sized once and copied into: GCC 12 at -O3 (a Release build) warns falsely about the growing
// inserts (-Werror=stringop-overflow).
template <class... Parts>
std::vector<std::uint8_t> concat(const Parts&... parts) {
  // The sizes of the parts are summed first, then each copy starts where the one before ended. A
  // bare string literal would count its terminating zero, so callers wrap "Ed" in a string_view.
  std::vector<std::uint8_t> out((std::size(parts) + ...));
  auto at = out.begin();
  ((at = std::copy(std::begin(parts), std::end(parts), at)), ...);
  return out;
}

}  // namespace

Result<SecretKey> parse_secret_key(std::string_view text) {
  if (!minisign::sodium_ready()) return fail("libsodium could not be initialised");
  // The second line holds the key.
  const auto first_end = text.find('\n');
  if (first_end == std::string_view::npos) return fail("not a minisign secret key file");
  std::string_view line = text.substr(first_end + 1);
  // Without another line break find gives npos and the rest of the text is taken, so the key line
  // may be the last one and end without a break.
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);

  // The full size of the layout is asked for, and the fixed offsets below rely on it.
  const auto decoded = minisign::decode_base64(line, kSecretKeyFileSize);
  if (!decoded || (*decoded)[0] != 'E' || (*decoded)[1] != 'd')
    return fail("not a minisign secret key file");
  const auto& bytes = *decoded;
  if (bytes[kKdfOffset] != 0 || bytes[kKdfOffset + 1] != 0) {
    return fail(
        "the secret key is password-protected: make one without a password (minisign -G -W), or "
        "sign with minisign -S and pass the signature with --minisig");
  }
  // A damaged key signs releases that no launcher accepts.
  if (!key_is_whole(bytes)) return fail("the secret key is damaged (checksum or public half)");
  SecretKey key;
  std::memcpy(key.id.data(), bytes.data() + kKeyIdOffset, key.id.size());
  std::memcpy(key.key.data(), bytes.data() + kKeyOffset, key.key.size());
  return key;
}

// Gives the algorithm, key id and key in base64, without the comment line of a "minisign.pub".
std::string public_key_line(const minisign::PublicKey& key) {
  return base64(concat(std::string_view("Ed"), key.id, key.key));
}

std::string public_key_line(const SecretKey& key) {
  minisign::PublicKey pub;
  pub.id = key.id;
  // The public key is copied out of the second half of the secret key, which parse_secret_key has
  // compared with the seed.
  crypto_sign_ed25519_sk_to_pk(pub.key.data(), key.key.data());
  return public_key_line(pub);
}

// Used for signing and for the advice on signing by hand, so a change of this wording must match
// what the launcher looks for.
std::string trusted_comment(std::string_view version, std::string_view file_name) {
  return fmt::format("velmora version:{} file:{}", version, file_name);
}

namespace {

Result<std::string> sign_digest(const SecretKey& key, const minisign::PrehashDigest& digest,
                                std::string_view trusted_comment) {
  // The comment fills one line of the signature text; a line break in it would push the second
  // signature out of its place.
  if (trusted_comment.find_first_of("\r\n") != std::string_view::npos)
    return fail("the trusted comment must be one line");
  minisign::SignatureBytes signature{};
  crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), key.key.data());
  // The second signature covers the first one and the comment, without the words "trusted comment:
  // ". Neither can then be exchanged without breaking it.
  const auto global_message = concat(signature, trusted_comment);
  minisign::SignatureBytes global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                       key.key.data());
  // "ED" in capitals marks a signature over the digest, while keys carry "Ed". The untrusted first
  // line is covered by neither signature.
  return fmt::format(
      "untrusted comment: signature from velmora-release secret key\n{}\ntrusted comment: "
      "{}\n{}\n",
      base64(concat(std::string_view("ED"), key.id, signature)), trusted_comment,
      base64(concat(global)));
}

}  // namespace

Result<std::string> sign_file(const SecretKey& key, const std::filesystem::path& file,
                              std::string_view trusted_comment) {
  // Only the BLAKE2b digest is needed here, so no SHA-256 is asked for.
  const auto digests = update::digest_file(file, false);
  if (!digests) return fail(fmt::format("cannot read {}", file.string()));
  return sign_digest(key, digests->blake2b, trusted_comment);
}

Result<std::string> sign_bytes(const SecretKey& key, std::string_view bytes,
                               std::string_view trusted_comment) {
  // Prehash gives the digest that digest_file takes from a file, so equal content is signed alike
  // on both ways.
  minisign::Prehash prehash;
  prehash.update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return sign_digest(key, prehash.finish(), trusted_comment);
}

}  // namespace velmora::release
