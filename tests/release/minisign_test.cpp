#include "update/trust/minisign.hpp"

#include <gtest/gtest.h>

namespace velmora::update::minisign {
namespace {

// A public key and a signature minisign made with it (a throw-away key).
constexpr std::string_view kPublicKeyFile =
    "untrusted comment: minisign public key E2F499960E9A9E0F\n"
    "RWQPnpoOlpn04sr2DCh7DQD3sb6hai+UbVEeVjnRpXY6Dme7gbBSkMQx\n";
constexpr std::string_view kKeyLine = "RWQPnpoOlpn04sr2DCh7DQD3sb6hai+UbVEeVjnRpXY6Dme7gbBSkMQx";

TEST(MinisignPublicKey, TheLineOrTheWholeFile) {
  const auto from_line = parse_public_key(kKeyLine);
  ASSERT_TRUE(from_line);
  // The id keeps the byte order of the decoded key line; the untrusted comment prints the same
  // eight bytes reversed, E2F4...9E0F.
  EXPECT_EQ(from_line->id, (KeyId{0x0f, 0x9e, 0x9a, 0x0e, 0x96, 0x99, 0xf4, 0xe2}));
  const auto from_file = parse_public_key(kPublicKeyFile);
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->key, from_line->key);
  EXPECT_TRUE(parse_public_key(" \t" + std::string(kKeyLine) + "\r\n"));

  const std::string line(kKeyLine);
  // The 56 characters decode to 42 bytes: 2 for the algorithm, 8 for the id, 32 for the key. With
  // 55, 57 or 60 characters the length is wrong. "RUQ" keeps the length but turns the marker "Ed"
  // into "ED", which belongs to prehashed signatures, not to keys.
  for (const std::string& bad : {std::string(), line.substr(0, 55), line + "AAAA", "R" + line,
                                 "RUQ" + line.substr(3), line.substr(0, 20) + " " + line.substr(20),
                                 std::string("untrusted comment: no key line")}) {
    EXPECT_FALSE(parse_public_key(bad)) << bad;
  }
}

TEST(MinisignSignature, ParsesTheFourLines) {
  const std::string text =
      "untrusted comment: signature from minisign secret key\n"
      "RUQPnpoOlpn04opmgWnfXVHeKN4uY6/3AlpRUN/HwBTnr/wVBgtQzoh6Wt7GQNZOhfZNZKN5tPVLNitRRDDj/"
      "OxvVFSRiE39Dgg=\n"
      "trusted comment: velmora version:0.3.0 file:velmora\n"
      "H25N+iJRhzk7b5Ob1eUNg+gp0Yh86NXItS4VYoy9S7xP/rlV04ACCdQOK7Q1SI0PqUEoOamYJyv2DP6bT4l7Dg==\n";
  const auto sig = parse_signature(text);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->algorithm, Algorithm::prehashed);
  EXPECT_EQ(sig->key_id, parse_public_key(kKeyLine)->id);
  EXPECT_EQ(sig->trusted_comment, "velmora version:0.3.0 file:velmora");
  // No release file is needed here: the last line signs the signature bytes together with the
  // trusted comment.
  EXPECT_TRUE(trusted_comment_is_signed(*sig, *parse_public_key(kKeyLine)));

  // Line ends of either kind, and no final one.
  std::string crlf;
  // A carriage return left in the trusted comment would become part of its last item.
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(parse_signature(crlf)->trusted_comment, sig->trusted_comment);
  EXPECT_TRUE(parse_signature(text.substr(0, text.size() - 1)));

  // One final line end is allowed, but not an empty fifth line.
  for (const std::string& bad : {text + "\n", text + "more\n", text.substr(text.find('\n') + 1),
                                 std::string("untrusted comment: x\n")}) {
    EXPECT_FALSE(parse_signature(bad)) << bad;
  }
}

TEST(MinisignSignature, TheItemsOfATrustedComment) {
  // Items are split at spaces and tabs, and the name must start the item, so "xversion:" does not
  // count. A repeated name gives nullopt even if both values agree, while "version:" gives an
  // empty string.
  const struct {
    std::string_view comment;
    std::optional<std::string> version;
    std::optional<std::string> file;
  } cases[] = {
      {"velmora version:0.3.0 file:velmora", "0.3.0", "velmora"},
      {"version:1.0\tfile:velmora.exe", "1.0", "velmora.exe"},
      {"timestamp:1 file:velmora", std::nullopt, "velmora"},
      {"velmora version:0.3.0 version:0.3.0", std::nullopt, std::nullopt},
      {"velmora version:0.3.0 version:0.2.9 file:a file:a", std::nullopt, std::nullopt},
      {"xversion:0.3.0 xfile:velmora", std::nullopt, std::nullopt},
      {"version: file:", "", ""},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trusted_item(c.comment, "version"), c.version) << c.comment;
    EXPECT_EQ(trusted_item(c.comment, "file"), c.file) << c.comment;
  }
}

}  // namespace
}  // namespace velmora::update::minisign
