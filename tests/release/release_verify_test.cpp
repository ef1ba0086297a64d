/*
 * Checks how the update code judges a downloaded file against its manifest and the publisher's
 * keys, expecting either acceptance or one exact German message. ReleaseCheck makes keys, a
 * release file and signatures once for the whole suite; the tests share them through static
 * members and work on altered copies. Its check() follows the order that the code under test
 * needs: write the file, take its digests, then pass both with the manifest to check_release.
 * Later tests cover large files with legacy signatures, a file that changes after its digests were
 * taken, and hashing in pieces.
 */
#include "update/trust/release_verify.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>
#include <functional>

#include <sodium.h>

#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"

// Every case is judged over keys and signatures that the real minisign made.
namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using testing::Minisign;
using testing::MinisignKey;

// The version in every manifest here. kComment below repeats it and must change with it, otherwise
// the signatures meant to pass would name another version.
constexpr std::string_view kVersion = "0.3.0";
constexpr std::string_view kComment = "velmora version:0.3.0 file:velmora";

// Replaces the whole file, and the temporary stream is closed before the function returns, so
// digests taken next see all the bytes. Binary mode keeps them unchanged on every platform.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Hashes with libsodium directly, which gives the tests an expected value that does not come from
// the FileDigester they check. The digits are lower case, the form check_release accepts.
std::string sha256_hex(const std::string& bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  std::string hex;
  for (const auto b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// Line `index` of a signature text.
std::string& line(std::vector<std::string>& lines, std::size_t index) {
  return lines.at(index);
}

// Line ends are dropped, and a final one does not produce an extra empty line, so join gives back
// the same text for a signature that ends in a line break.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Decodes a base64 line, flips one bit of byte `at`, encodes it again.
std::string flip_in_base64(const std::string& b64, std::size_t at) {
  std::vector<unsigned char> bytes(b64.size());
  std::size_t n = 0;
  EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), b64.data(), b64.size(), nullptr, &n,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  // In the signature line, bytes 0 and 1 name the algorithm, 2 to 9 are the key id and the
  // signature follows. The table's offsets 1, 3 and 40 therefore hit one part each. `at` must lie
  // below n, since just the first n bytes are encoded again.
  bytes.at(at) ^= 0x01;
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), n, sodium_base64_VARIANT_ORIGINAL);
  // Drops the closing NUL that the length macro counts.
  out.resize(out.size() - 1);
  return out;
}

// Applies `change` to the separate lines and puts them together again. The signature passed in
// stays as it was, so the suite's shared ones can be used directly.
std::string edit(const std::string& signature,
                 const std::function<void(std::vector<std::string>&)>& change) {
  auto lines = split(signature);
  change(lines);
  return join(lines);
}

// Two key pairs, a release file, and minisign's signatures of it.
class ReleaseCheck : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. What it makes is shared by all of them, so a
  // test must alter copies and not these members.
  static void SetUpTestSuite() {
    dir = tmp.emplace("release-verify").path();
    Minisign minisign(dir);
    a = minisign.generate("a");
    b = minisign.generate("b");
    // Gives 5000 bytes that are the same on every run: 0, 138, 25 and so on, with values from 0 to
    // 250, so bytes beyond plain text occur too.
    for (int i = 0; i < 5000; ++i) release += static_cast<char>((i * 7919) % 251);
    write(dir / "velmora", release);
    by_a = minisign.sign(a, dir / "velmora", kComment);
    // The last argument asks for minisign's legacy form, which signs the file's bytes themselves
    // instead of their hash.
    by_a_legacy = minisign.sign(a, dir / "velmora", kComment, true);
    by_b = minisign.sign(b, dir / "velmora", kComment);
    // A genuine signature by the right key over the right bytes; just the version it names is
    // older.
    for_older = minisign.sign(a, dir / "velmora", "velmora version:0.2.9 file:velmora");
    without_version = minisign.sign(a, dir / "velmora", "velmora file:velmora");
    for (const auto comment :
         {"velmora version:0.3.0 file:velmora.exe",
          "velmora version:0.3.0 file:velmora-0.3.0.debug", "velmora version:0.3.0",
          "velmora version:0.3.0 file:velmora file:velmora", "velmora version:0.3.0 file:"}) {
      // All of these verify with key a over the release, so only the file name in the comment can
      // get them refused.
      for_other_file.push_back(minisign.sign(a, dir / "velmora", comment));
    }
  }
  // Ends the temporary folder's life with the suite and not at program exit; `dir` must not be
  // used after this.
  static void TearDownTestSuite() { tmp.reset(); }

  // The file as `bytes`, checked against a manifest of version 0.3.0.
  static Status check(const std::string& bytes, std::optional<std::string> signature,
                      const PublicKeys& keys, std::optional<std::string> sha256 = std::nullopt,
                      std::optional<std::uint64_t> size = std::nullopt) {
    // Every call overwrites this one file, so the digests must be taken again each time, as
    // happens below.
    const fs::path file = dir / "received";
    write(file, bytes);
    UpdateManifest manifest{std::string(kVersion), "", {}, "https://x/velmora"};
    manifest.signature = std::move(signature);
    manifest.sha256 = std::move(sha256);
    manifest.size = size;
    // wants_sha256 is asked after the manifest's fields are set: it depends on them whether a
    // SHA-256 is computed, and check_release compares against the digests it is given.
    const auto digests = digest_file(file, wants_sha256(manifest));
    // ASSERT_TRUE would not compile here, because it returns without a value and this function
    // returns a Status.
    EXPECT_TRUE(digests.has_value());
    return check_release(manifest, *digests, keys, file);
  }

  // An optional, so that the folder is made in SetUpTestSuite and not when the program's static
  // objects are built.
  static inline std::optional<testing::TempDir> tmp;
  static inline fs::path dir;
  static inline MinisignKey a, b;
  static inline std::string release, by_a, by_a_legacy, by_b, for_older, without_version;
  // Signed for version 0.3.0, but naming another file, no file or two.
  static inline std::vector<std::string> for_other_file;
};

TEST_F(ReleaseCheck, TheSignedFileMustBeThisPlatformsLauncher) {
  for (const auto& signature : for_other_file) {
    const auto checked = check(release, signature, {a.public_key});
    ASSERT_FALSE(checked) << signature;
    EXPECT_EQ(checked.error(), "Signatur gehört zu einer anderen Datei") << signature;
  }
  // The platform's own name decides: the same file and signature, checked as another platform.
  UpdateManifest manifest{std::string(kVersion), "", {}, "https://x/velmora"};
  // The first entry names velmora.exe. It was refused in the loop above and is accepted below once
  // "velmora.exe" is the name asked for.
  manifest.signature = for_other_file.front();
  // No SHA-256 is needed because this manifest carries none.
  const auto digests = digest_file(dir / "velmora", false);
  ASSERT_TRUE(digests);
  EXPECT_TRUE(check_release(manifest, *digests, {a.public_key}, dir / "velmora", "velmora.exe"));
  // The other way round: the signature that passes for "velmora" is refused when "velmora.exe" is
  // asked for.
  manifest.signature = by_a;
  EXPECT_EQ(
      check_release(manifest, *digests, {a.public_key}, dir / "velmora", "velmora.exe").error(),
      "Signatur gehört zu einer anderen Datei");
}

TEST_F(ReleaseCheck, TableOfCases) {
  std::string flipped_file = release;
  // One changed bit in the middle leaves the length at 5000, so a size check can't notice it.
  flipped_file[2500] ^= 0x20;
  const std::string html =
      "<!DOCTYPE html><html><body>" + std::string(5000, 'x') + "</body></html>";
  const std::string sha = sha256_hex(release);
  std::string sha_upper = sha;
  // toupper is undefined for negative values, hence the cast to unsigned char. The hash stays the
  // same number, and the test expects its upper-case spelling to be refused.
  for (auto& c : sha_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const std::string ok;
  // Some cases are wrong in several ways, and their messages fix the order of the checks: size,
  // then SHA-256, then signature. The HTML page against a size fails all three and must report the
  // size; the flipped file with a SHA-256 has the right size and a signature that doesn't fit, and
  // must report the checksum.
  const struct Case {
    std::string name;
    std::string file;
    // nullopt means a manifest without a signature. It is accepted when there are no keys and
    // refused as unsigned when there are some.
    std::optional<std::string> signature;
    // One matching key is enough, wherever it stands in the list, and an unreadable entry before
    // it does not stop the search.
    PublicKeys keys;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;
    std::string error;  // empty: accepted
  } cases[] = {
      {"good prehashed", release, by_a, {a.public_key}, {}, {}, ok},
      {"good legacy", release, by_a_legacy, {a.public_key}, {}, {}, ok},
      {"good, with size and sha256", release, by_a, {a.public_key}, sha, release.size(), ok},
      {"second of several keys signs",
       release,
       by_a,
       {b.public_key, "not a key", a.public_key},
       {},
       {},
       ok},
      {"signed by another key", release, by_b, {a.public_key}, {}, {}, "Signatur ungültig"},
      {"flipped byte in the file", flipped_file, by_a, {a.public_key}, {}, {}, "Signatur ungültig"},
      {"flipped byte in the file, legacy",
       flipped_file,
       by_a_legacy,
       {a.public_key},
       {},
       {},
       "Signatur ungültig"},
      {"flipped byte in the signature",
       release,
       edit(by_a, [](auto& l) { line(l, 1) = flip_in_base64(line(l, 1), 40); }),
       {a.public_key},
       {},
       {},
       "Signatur ungültig"},
      {"flipped key id",
       release,
       edit(by_a, [](auto& l) { line(l, 1) = flip_in_base64(line(l, 1), 3); }),
       {a.public_key},
       {},
       {},
       "Signatur ungültig"},
      {"unknown algorithm",
       release,
       edit(by_a, [](auto& l) { line(l, 1) = flip_in_base64(line(l, 1), 1); }),
       {a.public_key},
       {},
       {},
       "Signatur ungültig"},
      {"flipped byte in the trusted comment",
       release,
       edit(by_a, [](auto& l) { line(l, 2).back() ^= 0x01; }),
       {a.public_key},
       {},
       {},
       "Signatur ungültig"},
      {"trusted comment names this version but was not signed so",
       release,
       edit(for_older, [](auto& l) { line(l, 2) = "trusted comment: " + std::string(kComment); }),
       {a.public_key},
       {},
       {},
       "Signatur ungültig"},
      {"flipped byte in the global signature",
       release,
       edit(by_a, [](auto& l) { line(l, 3) = flip_in_base64(line(l, 3), 10); }),
       {a.public_key},
       {},
       {},
       "Signatur ungültig"},
      {"truncated base64",
       release,
       edit(by_a, [](auto& l) { line(l, 1).resize(line(l, 1).size() - 4); }),
       {a.public_key},
       {},
       {},
       "Signatur ungültig"},
      {"untrusted comment missing",
       release,
       edit(by_a, [](auto& l) { l.erase(l.begin()); }),
       {a.public_key},
       {},
       {},
       "Signatur ungültig"},
      {"signature for another version",
       release,
       for_older,
       {a.public_key},
       {},
       {},
       "Signatur gehört zu einer anderen Version"},
      {"signature naming no version",
       release,
       without_version,
       {a.public_key},
       {},
       {},
       "Signatur gehört zu einer anderen Version"},
      {"no signature with keys built in",
       release,
       std::nullopt,
       {a.public_key},
       {},
       {},
       "Update nicht signiert"},
      {"no signature and no keys", release, std::nullopt, {}, {}, {}, ok},
      {"no keys: a broken signature is not looked at", release, "junk", {}, {}, {}, ok},
      {"size mismatch",
       release,
       by_a,
       {a.public_key},
       sha,
       release.size() + 1,
       "Größe stimmt nicht"},
      {"sha256 mismatch",
       flipped_file,
       by_a,
       {a.public_key},
       sha,
       release.size(),
       "Prüfsumme stimmt nicht"},
      {"sha256 in upper case",
       release,
       by_a,
       {a.public_key},
       sha_upper,
       {},
       "Prüfsumme stimmt nicht"},
      {"sha256 mismatch without keys",
       flipped_file,
       std::nullopt,
       {},
       sha,
       {},
       "Prüfsumme stimmt nicht"},
      {"an HTML page with status 200", html, by_a, {a.public_key}, {}, {}, "Signatur ungültig"},
      {"an HTML page against a size",
       html,
       by_a,
       {a.public_key},
       sha,
       release.size(),
       "Größe stimmt nicht"},
  };
  for (const auto& c : cases) {
    // Adds the case's name to every failure in this round, including one raised inside check().
    SCOPED_TRACE(c.name);
    const Status result = check(c.file, c.signature, c.keys, c.sha256, c.size);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      // Stops before error() is read from a result that was wrongly accepted.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(ReleaseCheck, LegacySignaturesOfLargeFilesAreRefused) {
  // Past the limit the legacy form would need the whole file in memory; a prehashed signature of
  // the same file is fine (the file is sparse, so this costs no disk).
  const fs::path big = dir / "big";
  {
    std::ofstream out(big, std::ios::binary);
    // Skipping ahead and writing one byte gives a file of kLegacySignatureLimit + 1 bytes, the
    // smallest size past the limit.
    out.seekp(static_cast<std::streamoff>(kLegacySignatureLimit));
    out.put('x');
  }
  Minisign minisign(dir);
  UpdateManifest manifest{std::string(kVersion), "", {}, ""};
  const auto digests = digest_file(big, false);
  ASSERT_TRUE(digests);
  EXPECT_EQ(digests->size, kLegacySignatureLimit + 1);
  // Key, comment and version are all right, so it is the legacy form at this size that gets
  // refused; the prehashed signature below passes with the same digests.
  manifest.signature = minisign.sign(a, big, kComment, true);
  EXPECT_EQ(check_release(manifest, *digests, {a.public_key}, big).error(), "Signatur ungültig");
  manifest.signature = minisign.sign(a, big, kComment);
  EXPECT_TRUE(check_release(manifest, *digests, {a.public_key}, big).has_value());
  fs::remove(big);
}

TEST_F(ReleaseCheck, AFileChangedAfterItsDigestsWereTakenFailsAgain) {
  const fs::path file = dir / "kept";
  write(file, release);
  UpdateManifest manifest{std::string(kVersion), "", {}, ""};
  manifest.signature = by_a_legacy;
  const auto digests = digest_file(file, false);
  ASSERT_TRUE(digests);
  // Keeps together the path, the manifest and the digests of the moment the file was accepted;
  // reverify compares the file as it is now with them.
  const VerifiedDownload verified{file, manifest, *digests};
  EXPECT_TRUE(reverify(verified, {a.public_key}).has_value());
  // With no keys there is no signature to check, so this passes on the recorded digests alone.
  EXPECT_TRUE(reverify(verified, {}).has_value());

  std::string changed = release;
  // The length stays the same, so the size can't give the change away and the digest has to.
  changed[10] ^= 1;
  write(file, changed);
  // Even without keys the recorded digest catches it; the legacy check reads the file itself
  // and refuses bytes that are not those digested.
  EXPECT_EQ(reverify(verified, {}).error(), "Prüfsumme stimmt nicht");
  EXPECT_EQ(check_release(manifest, *digests, {a.public_key}, file).error(), "Signatur ungültig");
  // One byte more: the size is reported, though digest and signature no longer fit either.
  write(file, release + "x");
  EXPECT_EQ(reverify(verified, {a.public_key}).error(), "Größe stimmt nicht");
  fs::remove(file);
  // A file that has gone gets its own message and is not reported as a mismatch.
  EXPECT_EQ(reverify(verified, {a.public_key}).error(), "Keine Update-Datei");
}

TEST(FileDigester, PiecesGiveTheDigestsOfTheWhole) {
  const std::string data(100000, 'q');
  FileDigester whole(true);
  whole.update(data);
  FileDigester pieces(true);
  // 100000 bytes in steps of 777 give 128 full pieces and a last one of 544; substr shortens that
  // one by itself. The uneven step makes pieces end in the middle of hash blocks.
  for (std::size_t i = 0; i < data.size(); i += 777)
    pieces.update(std::string_view(data).substr(i, 777));
  const auto a = whole.finish();
  // Compares the digests as a whole, so the hash that signatures use is covered as well as size
  // and SHA-256.
  EXPECT_EQ(a, pieces.finish());
  EXPECT_EQ(a.size, data.size());
  EXPECT_EQ(a.sha256, sha256_hex(data));
  // Without the request for a SHA-256 the field stays empty; it does not hold the hash of no data.
  EXPECT_EQ(FileDigester(false).finish().sha256, std::nullopt);
}

}  // namespace
}  // namespace velmora::update
