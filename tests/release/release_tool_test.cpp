/*
 * Runs make_manifest over the folder that the ReleaseTool fixture sets up and compares the JSON,
 * or the exact refusal text, with what is expected. Accepted manifests mostly go on through
 * parse_server_manifest and check_release, the launcher's side, so that the publishing tool and
 * the launcher are held to the same rules. Refusals start from a valid input() with something
 * changed, which ties the message to that change. The last tests decode a real minisign secret key
 * with edited_key, alter chosen bytes and give the result to parse_secret_key.
 */
#include "tools/release/release_manifest.hpp"
#include "tools/release/release_signing.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "release/release_fixture.hpp"
#include "support/files.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"
#include "update/check/manifest.hpp"
#include "update/trust/release_verify.hpp"

namespace velmora::release {
namespace {

namespace fs = std::filesystem;
using testing::Minisign;
using testing::slurp;

// What velmora-release signs itself, the real minisign accepts, and a launcher built with the
// public key takes the manifest as it is.
TEST_F(ReleaseTool, SignsWithASecretKeyWithoutPassword) {
  // input() sets neither a secret key nor a signature file, so each test has to choose one of the
  // two before make_manifest can succeed.
  auto in = input();
  in.secret_key = key.secret_key;
  in.download_url = "https://example.org/version/0.3.0/velmora";
  const auto text = make_manifest(in);
  ASSERT_TRUE(text) << text.error();

  // ordered_json keeps the keys in the order of the text; plain nlohmann::json would sort them,
  // and the comparison of the key order below would mean nothing.
  const auto json = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "date", "notes", "download_url", "signature",
                                            "sha256", "size", "channel", "published", "critical"}));
  // The input says "v0.3.0"; the manifest carries the version without its leading v.
  EXPECT_EQ(json["version"], "0.3.0");
  EXPECT_EQ(json["size"], fs::file_size(exe));
  EXPECT_TRUE(minisign->verifies(key, exe, json["signature"]));
  // The leading line break matters: "untrusted comment: " also ends in "trusted comment: ", so
  // without it the search could match the unsigned first line. The closing line break makes sure
  // that nothing follows the file name.
  EXPECT_NE(json["signature"].get<std::string>().find(
                "\ntrusted comment: velmora version:0.3.0 file:velmora\n"),
            std::string::npos);

  const auto manifest = update::parse_server_manifest(*text);
  ASSERT_TRUE(manifest);
  // The second argument asks for the SHA-256 as well, which check_release needs because this
  // manifest carries one.
  const auto digests = update::digest_file(exe, true);
  EXPECT_TRUE(update::check_release(*manifest, *digests, {key.public_key}, exe).has_value());
  // The public key can be had from the secret key file alone, since that file also stores the
  // public half.
  EXPECT_EQ(public_key_line(*parse_secret_key(slurp(key.secret_key))), key.public_key);
}

TEST_F(ReleaseTool, TakesASignatureMadeByMinisign) {
  const fs::path sig = dir / "velmora.minisig";
  // The temporary stream is flushed and closed at the end of this statement, so make_manifest
  // reads a complete signature file.
  std::ofstream(sig) << minisign->sign(key, exe, "velmora version:0.3.0 file:velmora");
  auto in = input();
  in.minisig = sig;
  in.public_keys = {key.public_key_file};
  const auto text = make_manifest(in);
  ASSERT_TRUE(text) << text.error();
  const auto json = nlohmann::json::parse(*text);
  // The signature goes into the manifest unchanged, all of its lines included, because the
  // launcher verifies that very text.
  EXPECT_EQ(json["signature"], slurp(sig));
  EXPECT_FALSE(json.contains("download_url"));  // the launcher's default address
}

// The Windows release: velmora.exe (Authenticode-signed before minisign signs it), its download
// address on the update server, size and SHA-256, signed for that file name.
TEST_F(ReleaseTool, WritesTheWindowsManifestForVelmoraExe) {
  const fs::path windows_exe = dir / "velmora.exe";
  std::ofstream(windows_exe, std::ios::binary) << pe_bytes(8194) << "0.3.0";
  const fs::path sig = dir / "velmora.exe.minisig";
  std::ofstream(sig) << minisign->sign(key, windows_exe, "velmora version:0.3.0 file:velmora.exe");
  auto in = input();
  in.executable = windows_exe;
  in.minisig = sig;
  in.public_keys = {key.public_key_file};
  in.launcher.server = "https://updates.tessaline.de";
  in.base_url = "https://updates.tessaline.de";
  const auto text = make_manifest(in);
  ASSERT_TRUE(text) << text.error();
  const auto json = nlohmann::json::parse(*text);
  // The address is put together from base_url, "/version/", the version without its v, and the
  // executable's file name.
  EXPECT_EQ(json["download_url"], "https://updates.tessaline.de/version/0.3.0/velmora.exe");
  // 8194 bytes from pe_bytes plus the 5 characters of "0.3.0" make 8199.
  EXPECT_EQ(json["size"], 8199);
  const std::string bytes = slurp(windows_exe);
  // The expected hash is computed with libsodium directly, not with digest_file, so a mistake in
  // the project's own hashing can't cancel itself out here.
  std::array<unsigned char, crypto_hash_sha256_BYTES> sha{};
  crypto_hash_sha256(sha.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  // sodium_bin2hex writes two digits for each byte and a closing NUL: 32 * 2 + 1 = 65 characters.
  // The pop_back below drops the NUL, which would otherwise count in the comparison of
  // std::strings.
  std::string hex(sha.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), sha.data(), sha.size());
  hex.pop_back();
  EXPECT_EQ(json["sha256"], hex);

  const auto manifest = update::parse_server_manifest(*text);
  ASSERT_TRUE(manifest);
  // As a Windows launcher checks it: the signature names "velmora.exe".
  EXPECT_TRUE(update::check_release(*manifest, *update::digest_file(windows_exe, true),
                                    {key.public_key}, windows_exe, "velmora.exe")
                  .has_value());

  // The rest of `in` was accepted just above, so the refusal can come only from the address: one
  // has a trailing slash, the other is plain http.
  for (const std::string bad : {"https://updates.tessaline.de/", "http://updates.tessaline.de"}) {
    in.base_url = bad;
    EXPECT_EQ(make_manifest(in).error(),
              "--base-url must be https://host without a trailing slash");
  }
  // base_url is made valid again first; otherwise its own error could hide the conflict between
  // the two options.
  in.base_url = "https://updates.tessaline.de";
  in.download_url = "https://updates.tessaline.de/x";
  EXPECT_EQ(make_manifest(in).error(), "give either --base-url or --download-url");
}

TEST_F(ReleaseTool, RefusesWhatALauncherWouldRefuse) {
  // A second, equally genuine key pair that the launcher described by input() does not carry.
  const auto other = minisign->generate("other");
  const fs::path sig = dir / "velmora.minisig";
  // Signs the executable with key `by` under `comment` and returns make_manifest's answer. Each
  // call overwrites the same velmora.minisig, so the calls do not affect each other.
  const auto with_signature = [&](const std::string& comment, const testing::MinisignKey& by) {
    std::ofstream(sig) << minisign->sign(by, exe, comment);
    auto in = input();
    in.minisig = sig;
    in.public_keys = {key.public_key_file};
    return make_manifest(in);
  };
  // The signature itself is genuine and by the right key; just the version in its signed comment
  // is wrong. The message spells out the minisign options that would give the right comment.
  EXPECT_EQ(with_signature("velmora version:0.2.9 file:velmora", key).error(),
            "the signature's trusted comment does not name version 0.3.0 (sign with minisign -S "
            "-t \"velmora version:0.3.0 file:velmora\")");
  // Here the comment is right and the key is wrong, so the verification itself has to refuse it.
  EXPECT_EQ(with_signature("velmora version:0.3.0 file:velmora", other).error(),
            "the signature does not verify with the public key (Signatur ungültig)");
  // The comment must name the file exactly once: another name, no name and the same name twice are
  // all refused with the same message.
  for (const auto comment : {"velmora version:0.3.0 file:velmora.exe", "velmora version:0.3.0",
                             "velmora version:0.3.0 file:velmora file:velmora"}) {
    EXPECT_EQ(with_signature(comment, key).error(),
              "the signature's trusted comment does not name file velmora (sign with minisign -S "
              "-t \"velmora version:0.3.0 file:velmora\")")
        << comment;
  }

  auto in = input();
  EXPECT_EQ(make_manifest(in).error(), "give either --secret-key or --minisig");
  // Spaces and the v are not counted as a version, so nothing is left of " v ". The input still
  // has no secret key or signature, and yet this message comes first: the version is judged before
  // the choice between the two.
  in.version = " v ";
  EXPECT_EQ(make_manifest(in).error(), "the version is empty");
  // One has a pre-release part without its hyphen, one has four numbers and one has two.
  for (const auto version : {"0.3.0rc1", "0.3.0.1", "0.3"}) {
    in.version = version;
    EXPECT_EQ(make_manifest(in).error(),
              fmt::format("version {} is not MAJOR.MINOR.PATCH with an optional -pre-release and "
                          "+build; no launcher would offer it",
                          version));
  }
}

// A release is checked against the keys the launcher carries, never only against the key that
// signed it: a wrong key fails here, not on every launcher.
TEST_F(ReleaseTool, ChecksAgainstTheKeysTheLaunchersCarry) {
  const auto other = minisign->generate("other");
  const fs::path sig = dir / "velmora.minisig";
  std::ofstream(sig) << minisign->sign(other, exe, "velmora version:0.3.0 file:velmora");
  // Each case changes a fresh input() and gives the whole error text expected, so a refusal for
  // another reason also fails the test.
  const struct {
    std::string name;
    std::function<void(ReleaseInput&)> change;
    std::string error;  // empty: accepted
  } cases[] = {
      {"own secret key", [&](ReleaseInput& in) { in.secret_key = key.secret_key; }, ""},
      {"another secret key", [&](ReleaseInput& in) { in.secret_key = other.secret_key; },
       other.secret_key.string() + ": the secret key belongs to none of the given public keys"},
      {"another secret key and its own public key",
       [&](ReleaseInput& in) {
         // The secret key and the given public key fit each other, but in.launcher still lists
         // key.public_key. This case therefore gets past the check of the secret key and is
         // stopped by the comparison with the keys inside the executable.
         in.secret_key = other.secret_key;
         in.public_keys = {other.public_key_file};
       },
       exe.string() + ": the executable does not trust exactly the given public keys: it trusts [" +
           key.public_key + "], given [" + other.public_key + "]"},
      {"a signature by another key", [&](ReleaseInput& in) { in.minisig = sig; },
       "the signature does not verify with the public key (Signatur ungültig)"},
      {"no public key given",
       [&](ReleaseInput& in) {
         in.secret_key = key.secret_key;
         in.public_keys = {};
       },
       "give the publisher's --public-key (each key the launcher is to trust)"},
      {"a file under another name",
       [&](ReleaseInput& in) {
         in.secret_key = key.secret_key;
         // The copy has the same bytes as the accepted executable, so the file name alone causes
         // the refusal.
         in.executable = dir / "velmora-0.3.0";
         fs::copy_file(exe, in.executable, fs::copy_options::overwrite_existing);
       },
       "the executable must be named velmora or velmora.exe, as the launchers install it"},
  };
  for (const auto& c : cases) {
    auto in = input();
    c.change(in);
    const auto made = make_manifest(in);
    // Success is turned into an empty string, so that accepted and refused cases share one
    // comparison and error() is read only when there is no manifest.
    EXPECT_EQ(made ? std::string() : made.error(), c.error) << c.name;
  }
}

// The Windows executable is signed under its own name, which a Windows launcher asks for.
TEST_F(ReleaseTool, SignsTheWindowsExecutableUnderItsName) {
  const fs::path windows_exe = dir / "velmora.exe";
  std::ofstream(windows_exe, std::ios::binary) << pe_bytes(4096) << "build 0.3.0";
  auto in = input();
  in.executable = windows_exe;
  in.secret_key = key.secret_key;
  const auto text = make_manifest(in);
  ASSERT_TRUE(text) << text.error();
  const auto manifest = update::parse_server_manifest(*text);
  ASSERT_TRUE(manifest);
  EXPECT_NE(manifest->signature->find("trusted comment: velmora version:0.3.0 file:velmora.exe\n"),
            std::string::npos);
  // The digests are taken once and used for both checks below, which differ only in the file name
  // they ask for.
  const auto digests = update::digest_file(windows_exe, true);
  EXPECT_TRUE(
      update::check_release(*manifest, *digests, {key.public_key}, windows_exe, "velmora.exe"));
  // Key, digests and version all fit, as the check above shows; asking for "velmora" instead of
  // "velmora.exe" is enough for a refusal.
  EXPECT_EQ(
      update::check_release(*manifest, *digests, {key.public_key}, windows_exe, "velmora").error(),
      "Signatur gehört zu einer anderen Datei");
}

// The secret key file `text` with its key line decoded, changed by `change` and encoded again.
std::string edited_key(const std::string& text,
                       const std::function<void(std::vector<unsigned char>&)>& change) {
  // The key is the second line: it runs from the first line break to the next one. The comment
  // line before it is dropped and replaced by a fixed one at the end.
  const auto lf = text.find('\n');
  const std::string b64 = text.substr(lf + 1, text.find('\n', lf + 1) - lf - 1);
  // Decoded base64 is shorter than its text, so the text's length is room enough. The decoder
  // stores the real length in n, and the resize below cuts the spare bytes off before `change`
  // sees them.
  std::vector<unsigned char> bytes(b64.size());
  std::size_t n = 0;
  EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), b64.data(), b64.size(), nullptr, &n,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  bytes.resize(n);
  // `change` may alter bytes but must keep the length, because the encoding below still works with
  // n.
  change(bytes);
  // The length macro counts the closing NUL, which the pop_back below removes, so that no NUL ends
  // up inside the key line.
  std::string encoded(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), bytes.data(), n,
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.pop_back();
  return "untrusted comment: x\n" + encoded + "\n";
}

TEST_F(ReleaseTool, ADamagedSecretKeyIsRefused) {
  // kKey is 62, the offset of the 64-byte key: its seed is at 62 to 93 and its public half at 94
  // to 125. The 8 bytes just before it are the key id, and the 32-byte checksum begins at 126.
  constexpr std::size_t kKey = 2 + 2 + 2 + 32 + 8 + 8 + 8;  // the seed, then the public half
  constexpr std::size_t kChecksum = kKey + 64;
  // A key with its checksum filled in, as a key once protected by a password carries it.
  const auto with_checksum = [&](auto& bytes) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 32);
    // The checksum covers bytes 0 and 1, then the 72 bytes from offset 54: the key id and the
    // whole key. What lies between is left out, so a change there would not show in it.
    crypto_generichash_update(&state, bytes.data(), 2);
    crypto_generichash_update(&state, bytes.data() + kKey - 8, 8 + 64);
    crypto_generichash_final(&state, bytes.data() + kChecksum, 32);
  };
  const std::string text = slurp(key.secret_key);
  const struct {
    std::string name;
    std::function<void(std::vector<unsigned char>&)> change;
    // True when the key must be accepted. The first two cases show that both forms are: the one
    // minisign -W writes and the one with a checksum filled in. A flipped bit without a checksum
    // must still be noticed, because seed and public half no longer belong together.
    bool whole;
  } cases[] = {
      {"as minisign -W wrote it (no checksum)", [](auto&) {}, true},
      {"with its checksum", with_checksum, true},
      {"a bit of the seed flipped", [&](auto& bytes) { bytes.at(kKey + 5) ^= 1; }, false},
      {"a bit of the public half flipped", [&](auto& bytes) { bytes.at(kKey + 40) ^= 1; }, false},
      {"a bit of the seed flipped under a checksum",
       [&](auto& bytes) {
         // The checksum is computed before the flip, so it belongs to the undamaged seed; computed
         // afterwards it would fit the damaged one.
         with_checksum(bytes);
         bytes.at(kKey + 5) ^= 1;
       },
       false},
      {"a wrong checksum",
       [&](auto& bytes) {
         // Seed and public half stay intact here, so it takes a comparison of the checksum itself
         // to refuse this key.
         with_checksum(bytes);
         bytes.at(kChecksum + 3) ^= 1;
       },
       false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_secret_key(edited_key(text, c.change));
    EXPECT_EQ(parsed.has_value(), c.whole) << c.name;
    // EXPECT_EQ lets the loop go on after a failure, so a damaged key that was wrongly accepted
    // must not have error() read from it.
    if (!c.whole && !parsed) {
      EXPECT_EQ(parsed.error(), "the secret key is damaged (checksum or public half)") << c.name;
    }
  }
}

TEST_F(ReleaseTool, APasswordProtectedSecretKeyIsRefusedWithAWayOn) {
  // A key file marked as scrypt-encrypted ("Sc"), as minisign -G without -W writes it.
  const auto parsed = parse_secret_key(edited_key(slurp(key.secret_key), [](auto& bytes) {
    // Only the two marker bytes change and the key behind them stays readable, so the refusal has
    // to come from the marker.
    bytes.at(2) = 'S';
    bytes.at(3) = 'c';
  }));
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("password-protected"), std::string::npos);
  // Valid base64, but it decodes to 4 bytes, far too few for a secret key. The line below passes a
  // public key, which must not be taken for a secret one.
  EXPECT_FALSE(parse_secret_key("untrusted comment: x\nRWQAAA==\n"));
  EXPECT_FALSE(parse_secret_key(key.public_key));
}

}  // namespace
}  // namespace velmora::release
