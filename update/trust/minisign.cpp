/*
 * Parses minisign keys and signatures and checks them with libsodium. A signature file carries two
 * signatures: one over the file or its BLAKE2b digest, and a global one over the first signature
 * plus the trusted comment. Parsing checks only the form, so a caller has to run
 * trusted_comment_is_signed and the verify function for the algorithm before relying on the
 * content.
 */
#include "update/trust/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/text.hpp"

namespace velmora::update::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kAlgorithmSize = 2;

// Splits at LF, dropping one CR before each LF; a final LF ends the last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // The last line had no LF. Stopping here also keeps lf + 1 from wrapping round to 0, which
    // would loop for ever.
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::memcpy(to.data(), from, N);
}

bool signs(const SignatureBytes& signature, const PublicKey& key, const std::uint8_t* message,
           std::size_t size) {
  return sodium_ready() &&
         crypto_sign_verify_detached(signature.data(), message, size, key.key.data()) == 0;
}

bool algorithm_is(const Signature& signature, Algorithm algorithm, const PublicKey& key) {
  // The algorithm must match as well as the key id. Otherwise a legacy signature over a file of
  // exactly 64 bytes could pass as one over a digest with those bytes.
  return signature.algorithm == algorithm && signature.key_id == key.id;
}

}  // namespace

bool sodium_ready() {
  // sodium_init gives 1 when the library was already set up, so only a negative result is a
  // failure. The static keeps the first answer for later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t size) {
  if (!sodium_ready()) return std::nullopt;
  std::vector<std::uint8_t> out(size + 1);  // one spare byte reveals a longer input
  std::size_t length = 0;
  const char* end = nullptr;
  // Because end is passed, decoding stops at the first foreign character without an error.
  // Comparing end with the end of the text is what refuses trailing rubbish, and the length test
  // refuses input that is too short.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != size) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<PublicKey> parse_public_key(std::string_view text) {
  text = trim_ascii_space(text);
  // Both the two-line key file and its bare base64 line are accepted. A third line would leave a
  // line break inside the base64 and fail to decode.
  if (text.starts_with(kUntrustedPrefix)) {
    const auto lf = text.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    text = trim_ascii_space(text.substr(lf + 1));
  }
  // The bytes are the algorithm, the key id and the key, in this order. A public key is marked Ed
  // even if its signatures are prehashed.
  const auto bytes = decode_base64(text, kAlgorithmSize + kKeyIdSize + kPublicKeySize);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  PublicKey key;
  copy_into(key.id, bytes->data() + kAlgorithmSize);
  copy_into(key.key, bytes->data() + kAlgorithmSize + kKeyIdSize);
  return key;
}

std::optional<Signature> parse_signature(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::nullopt;
  }
  const auto body = decode_base64(lines[1], kAlgorithmSize + kKeyIdSize + kSignatureSize);
  const auto global = decode_base64(lines[3], kSignatureSize);
  if (!body || !global) return std::nullopt;

  Signature signature;
  const std::uint8_t* b = body->data();
  // The case of the second letter alone tells the forms apart: Ed signs the file itself, ED its
  // digest.
  if (b[0] == 'E' && b[1] == 'd') {
    signature.algorithm = Algorithm::legacy;
  } else if (b[0] == 'E' && b[1] == 'D') {
    signature.algorithm = Algorithm::prehashed;
  } else {
    return std::nullopt;
  }
  copy_into(signature.key_id, b + kAlgorithmSize);
  copy_into(signature.signature, b + kAlgorithmSize + kKeyIdSize);
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(signature.global_signature, global->data());
  return signature;
}

bool trusted_comment_is_signed(const Signature& signature, const PublicKey& key) {
  if (signature.key_id != key.id) return false;
  // The signed message is the raw signature followed by the comment without its prefix. This ties
  // the two together, so a comment taken from another signature fails.
  std::vector<std::uint8_t> message(signature.signature.begin(), signature.signature.end());
  message.insert(message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  return signs(signature.global_signature, key, message.data(), message.size());
}

bool verify_prehashed(const Signature& signature, const PublicKey& key,
                      const PrehashDigest& digest) {
  return algorithm_is(signature, Algorithm::prehashed, key) &&
         signs(signature.signature, key, digest.data(), digest.size());
}

bool verify_legacy(const Signature& signature, const PublicKey& key,
                   std::span<const std::uint8_t> file) {
  return algorithm_is(signature, Algorithm::legacy, key) &&
         signs(signature.signature, key, file.data(), file.size());
}

std::optional<std::string> trusted_item(std::string_view trusted_comment, std::string_view name) {
  const std::string prefix = std::string(name) + ':';
  std::optional<std::string> value;
  std::string_view rest = trusted_comment;
  while (!rest.empty()) {
    const auto end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view item = rest.substr(0, end);
    if (item.starts_with(prefix)) {
      // A name given twice has no clear value, so the result is the same as for a missing one.
      if (value) return std::nullopt;
      value = std::string(item.substr(prefix.size()));
    }
    // In "a version:1.2", the first item ends at 1 and 2 characters go, leaving "version:1.2".
    // There end equals the size, so the min keeps the removal within the text. Two blanks in a row
    // only give an empty item.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return value;
}

Prehash::Prehash() {
  (void)sodium_ready();
  // No key is used, and the output length is fixed here because BLAKE2b mixes it into the hash;
  // finish has to ask for the same length.
  crypto_generichash_init(&state_, nullptr, 0, kPrehashSize);
}

void Prehash::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(&state_, bytes.data(), bytes.size());
}

PrehashDigest Prehash::finish() {
  PrehashDigest digest{};
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

}  // namespace velmora::update::minisign
