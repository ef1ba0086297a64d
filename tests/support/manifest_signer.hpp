#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

// A publisher's key for the tests of the check, made once per test program, and manifests signed
// with it in minisign's format (prehashed "ED"). In process, so that the check's tests run under
// Wine as well; the real minisign tool signs in the end-to-end tests and in the signature's own
// tests.
namespace velmora::testing {

inline constexpr std::string_view kManifestComment = "velmora manifest";

class ManifestSigner {
 public:
  static const ManifestSigner& instance() {
    static const ManifestSigner signer;
    return signer;
  }

  // The base64 line of the key's "minisign.pub".
  const std::string& public_key() const { return public_line_; }

  // The ".minisig" text of `bytes` with `comment` as the trusted comment.
  std::string sign(std::string_view bytes, std::string_view comment = kManifestComment) const {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
    std::vector<unsigned char> line{'E', 'D'};
    line.insert(line.end(), id_.begin(), id_.end());
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_.data());
    line.insert(line.end(), signature.begin(), signature.end());
    std::vector<unsigned char> global_input(signature.begin(), signature.end());
    global_input.insert(global_input.end(), comment.begin(), comment.end());
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(),
                         secret_.data());
    return "untrusted comment: signature from the tests' publisher key\n" + base64(line) +
           "\ntrusted comment: " + std::string(comment) + "\n" +
           base64({global.begin(), global.end()}) + "\n";
  }

 private:
  ManifestSigner() {
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    crypto_sign_keypair(public_key.data(), secret_.data());
    randombytes_buf(id_.data(), id_.size());
    std::vector<unsigned char> line{'E', 'd'};
    line.insert(line.end(), id_.begin(), id_.end());
    line.insert(line.end(), public_key.begin(), public_key.end());
    public_line_ = base64(line);
  }

  static std::string base64(const std::vector<unsigned char>& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
  }

  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
  std::array<unsigned char, 8> id_{};
  std::string public_line_;
};

}  // namespace velmora::testing
