// The cross-built libsodium links and computes what release checks use: BLAKE2b and Ed25519.
#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <string_view>

namespace {

// Hashes a fixed text with BLAKE2b and compares the digest with its known value, then signs that
// digest with a fresh Ed25519 key pair and checks that the signature verifies for it and fails
// once one bit of it has changed.
TEST(Sodium, Blake2bAndEd25519WorkInTheWindowsBuild) {
  // sodium_init returns 0 the first time, 1 when the library is already initialised and -1 on
  // failure, so 1 must pass too.
  ASSERT_GE(sodium_init(), 0);
  // BLAKE2b-512 of "abc" (RFC 7693, appendix A).
  constexpr std::string_view kAbc = "abc";
  std::array<unsigned char, 64> digest{};
  ASSERT_EQ(crypto_generichash(digest.data(), digest.size(),
                               reinterpret_cast<const unsigned char*>(kAbc.data()), kAbc.size(),
                               nullptr, 0),
            0);
  // 64 bytes make 128 hex digits, and sodium_bin2hex adds a terminator.
  std::array<char, 129> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  EXPECT_STREQ(hex.data(),
               "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
               "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  ASSERT_EQ(crypto_sign_keypair(pk.data(), sk.data()), 0);
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  ASSERT_EQ(crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data()), 0);
  EXPECT_EQ(crypto_sign_verify_detached(sig.data(), digest.data(), digest.size(), pk.data()), 0);
  digest[0] ^= 1;
  EXPECT_NE(crypto_sign_verify_detached(sig.data(), digest.data(), digest.size(), pk.data()), 0);
}

}  // namespace
