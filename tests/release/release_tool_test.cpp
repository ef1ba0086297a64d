/*
 * Builds update manifests from a small fake executable and holds them against the minisign tool
 * and the launcher's own parsing and checking code. Each test starts from input(), adds a way to
 * sign (a secret key, or a finished signature with its public key) and passes it to make_manifest,
 * which returns either JSON text or an error message. The refusals are compared word for word, so
 * a changed message needs a change here too. The last test goes below make_manifest and calls
 * parse_secret_key directly.
 */
#include "tools/release/release_manifest.hpp"
#include "tools/release/release_signing.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"
#include "update/manifest.hpp"
#include "update/release_verify.hpp"

namespace velmora::release {
namespace {

namespace fs = std::filesystem;
using testing::Minisign;
using testing::slurp;

// Members are initialised in the order they are declared, so tmp must stay above dir, which reads
// its path. Each test gets its own fixture object, and with it a new directory and key pair.
struct ReleaseTool : ::testing::Test {
  testing::TempDir tmp{"release-tool"};
  fs::path dir = tmp.path();
  fs::path exe;
  std::unique_ptr<Minisign> minisign;
  testing::MinisignKey key;

  void SetUp() override {
    exe = dir / "velmora";
    // The temporary stream is closed at the end of the statement, so all 4107 bytes are on disk
    // before anything reads the file.
    std::ofstream(exe, std::ios::binary) << std::string(4096, '\x7f') << "build 0.3.0";
    minisign = std::make_unique<Minisign>(dir);
    key = minisign->generate("publisher");
  }

  // Valid except that nothing says how to sign; each test adds that. The leading "v" is deliberate
  // input: the manifest must carry plain "0.3.0".
  ReleaseInput input() const {
    ReleaseInput in;
    in.executable = exe;
    in.version = "v0.3.0";
    in.date = "2026-12-14";
    in.notes = {"Schnellerer Start", "Neue Bibliothek"};
    return in;
  }
};

// What velmora-release signs itself, the real minisign accepts, and a launcher built with the
// public key takes the manifest as it is.
TEST_F(ReleaseTool, SignsWithASecretKeyWithoutPassword) {
  auto in = input();
  in.secret_key = key.secret_key;
  in.download_url = "https://example.org/version/0.3.0/velmora";
  const auto text = make_manifest(in);
  ASSERT_TRUE(text) << text.error();

  // ordered_json keeps the keys in the order of the text; plain json would sort them and the
  // comparison below would prove nothing about the output.
  const auto json = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "date", "notes", "download_url", "signature",
                                            "sha256", "size"}));
  EXPECT_EQ(json["version"], "0.3.0");
  EXPECT_EQ(json["size"], fs::file_size(exe));
  EXPECT_TRUE(minisign->verifies(key, exe, json["signature"]));
  // The line ends on both sides of the search text make sure the comment is a whole line. The
  // input gives no comment, so the tool has to form it from the version without "v" and the
  // executable's file name.
  EXPECT_NE(json["signature"].get<std::string>().find(
                "\ntrusted comment: velmora version:0.3.0 file:velmora\n"),
            std::string::npos);

  // From here on the manifest takes the launcher's path: parse, digest the file, then check both
  // with the public key.
  const auto manifest = update::parse_server_manifest(*text);
  ASSERT_TRUE(manifest);
  const auto digests = update::digest_file(exe, true);
  EXPECT_TRUE(update::check_release(*manifest, *digests, {key.public_key}, exe).has_value());
  // The public key can be derived from the secret key file alone, and must equal the line minisign
  // wrote.
  EXPECT_EQ(public_key_line(*parse_secret_key(slurp(key.secret_key))), key.public_key);
}

TEST_F(ReleaseTool, TakesASignatureMadeByMinisign) {
  const fs::path sig = dir / "velmora.minisig";
  std::ofstream(sig) << minisign->sign(key, exe, "velmora version:0.3.0 file:velmora");
  auto in = input();
  in.minisig = sig;
  in.public_key = key.public_key_file;
  const auto text = make_manifest(in);
  ASSERT_TRUE(text) << text.error();
  const auto json = nlohmann::json::parse(*text);
  // The signature file goes into the manifest byte for byte, line ends included.
  EXPECT_EQ(json["signature"], slurp(sig));
  EXPECT_FALSE(json.contains("download_url"));  // the launcher's default address
}

// The Windows release: velmora.exe (Authenticode-signed before minisign signs it), its download
// address on the update server, size and SHA-256, signed for that file name.
TEST_F(ReleaseTool, WritesTheWindowsManifestForVelmoraExe) {
  const fs::path windows_exe = dir / "velmora.exe";
  std::ofstream(windows_exe, std::ios::binary) << "MZ" << std::string(8192, '\x90') << "0.3.0";
  const fs::path sig = dir / "velmora.exe.minisig";
  std::ofstream(sig) << minisign->sign(key, windows_exe, "velmora version:0.3.0 file:velmora.exe");
  auto in = input();
  in.executable = windows_exe;
  in.minisig = sig;
  in.public_key = key.public_key_file;
  // Only the host is given; "/version/", the version without "v" and the executable's file name
  // are appended.
  in.base_url = "https://updates.tessaline.de";
  const auto text = make_manifest(in);
  ASSERT_TRUE(text) << text.error();
  const auto json = nlohmann::json::parse(*text);
  EXPECT_EQ(json["download_url"], "https://updates.tessaline.de/version/0.3.0/velmora.exe");
  // 2 bytes "MZ", 8192 filler bytes and 5 for "0.3.0" make 8199.
  EXPECT_EQ(json["size"], 8199);
  const std::string bytes = slurp(windows_exe);
  std::array<unsigned char, crypto_hash_sha256_BYTES> sha{};
  crypto_hash_sha256(sha.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  // sodium_bin2hex also writes a terminating NUL, so 32 bytes need 65 characters; pop_back then
  // drops the NUL, which would otherwise make the comparison fail.
  std::string hex(sha.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), sha.data(), sha.size());
  hex.pop_back();
  EXPECT_EQ(json["sha256"], hex);

  const auto manifest = update::parse_server_manifest(*text);
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(update::check_release(*manifest, *update::digest_file(windows_exe, true),
                                    {key.public_key}, windows_exe)
                  .has_value());

  for (const std::string bad : {"https://updates.tessaline.de/", "http://updates.tessaline.de"}) {
    in.base_url = bad;
    EXPECT_EQ(make_manifest(in).error(),
              "--base-url must be https://host without a trailing slash");
  }
  // Each address is acceptable by itself; giving both is the error.
  in.base_url = "https://updates.tessaline.de";
  in.download_url = "https://updates.tessaline.de/x";
  EXPECT_EQ(make_manifest(in).error(), "give either --base-url or --download-url");
}

TEST_F(ReleaseTool, RefusesWhatALauncherWouldRefuse) {
  const auto other = minisign->generate("other");
  const fs::path sig = dir / "velmora.minisig";
  const auto with_signature = [&](const std::string& comment, const testing::MinisignKey& by) {
    // Opening the stream truncates the file, so each call replaces the signature of the one
    // before.
    std::ofstream(sig) << minisign->sign(by, exe, comment);
    auto in = input();
    in.minisig = sig;
    in.public_key = key.public_key_file;
    return make_manifest(in);
  };
  // This signature is cryptographically valid; only its version differs from the input's.
  EXPECT_EQ(with_signature("velmora version:0.2.9 file:velmora", key).error(),
            "the signature's trusted comment does not name version 0.3.0 (sign with minisign -S "
            "-t \"velmora version:0.3.0 file:velmora\")");
  EXPECT_EQ(with_signature("velmora version:0.3.0 file:velmora", other).error(),
            "the signature does not verify with the public key (Signatur ungültig)");

  // The same input is filled in step by step, so each expectation meets the next missing piece.
  auto in = input();
  EXPECT_EQ(make_manifest(in).error(), "give either --secret-key or --minisig");
  in.minisig = sig;
  EXPECT_EQ(make_manifest(in).error(), "--minisig needs the --public-key it was made for");
  // Without its blanks and the "v" nothing is left. The public key is still missing at this point,
  // so the version must be checked before it.
  in.version = " v ";
  EXPECT_EQ(make_manifest(in).error(), "the version is empty");
}

TEST_F(ReleaseTool, APasswordProtectedSecretKeyIsRefusedWithAWayOn) {
  // A key file marked as scrypt-encrypted ("Sc"), as minisign -G without -W writes it.
  std::string text = slurp(key.secret_key);
  const auto lf = text.find('\n');
  // The second line without its line end, which holds the base64 data.
  std::string b64 = text.substr(lf + 1, text.find('\n', lf + 1) - lf - 1);
  std::vector<unsigned char> bytes(b64.size());
  std::size_t n = 0;
  ASSERT_EQ(sodium_base642bin(bytes.data(), bytes.size(), b64.data(), b64.size(), nullptr, &n,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  // Bytes 0 and 1 name the signature algorithm, bytes 2 and 3 the key derivation. All other bytes
  // stay as they were, so the refusal can only come from this marker.
  bytes[2] = 'S';
  bytes[3] = 'c';
  std::string encoded(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), bytes.data(), n,
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.pop_back();
  const auto parsed = parse_secret_key("untrusted comment: x\n" + encoded + "\n");
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("password-protected"), std::string::npos);
  // Valid base64, but it decodes to only 4 bytes.
  EXPECT_FALSE(parse_secret_key("untrusted comment: x\nRWQAAA==\n"));
  EXPECT_FALSE(parse_secret_key(key.public_key));
}

}  // namespace
}  // namespace velmora::release
