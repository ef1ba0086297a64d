#include "update/unicode_text.hpp"

#include <gtest/gtest.h>

#include "platform/text.hpp"

namespace velmora::update {
namespace {

// The one decoder every text rule reads with: the well-formed sequences of UTF-8 and nothing
// else, each ill-formed run replaced by one U+FFFD per maximal subpart.
TEST(Utf8, DecodesWellFormedSequencesOnly) {
  const struct {
    std::string_view bytes;
    char32_t code_point;  // 0 when ill-formed
    std::size_t size;
  } cases[] = {
      {"A", U'A', 1},
      {"\x7f", 0x7F, 1},
      {"\u00e9x", 0xE9, 2},
      {"\u0800", 0x800, 3},
      {"\uFFFD", 0xFFFD, 3},
      {"\U00010000", 0x10000, 4},
      {"\U0010FFFF", 0x10FFFF, 4},
      {"\x80", 0, 1},      // a lone continuation byte
      {"\xc0\x80", 0, 1},  // overlong forms
      {"\xe0\x9f\xbf", 0, 1},
      {"\xf0\x8f\xbf\xbf", 0, 1},
      {"\xed\xa0\x80", 0, 1},      // a surrogate
      {"\xf4\x90\x80\x80", 0, 1},  // beyond U+10FFFF
      {"\xf5\x80", 0, 1},
      {"\xe2\x82", 0, 2},  // cut short: the maximal subpart
      {"\xf0\x9f\x98", 0, 3},
      {"\xf0\x9f\x98x", 0, 3},
  };
  for (const auto& c : cases) {
    const Utf8Char decoded = decode_utf8(c.bytes);
    EXPECT_EQ(decoded.valid, c.code_point != 0) << c.bytes;
    EXPECT_EQ(decoded.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(decoded.size, c.size) << c.bytes;
  }
  EXPECT_EQ(decode_utf8("").size, 0u);
  EXPECT_EQ(utf8_lossy("a\xe2\x82"
                       "b\xc0\x80\xf0\x9f\x98\x80"),
            "a\uFFFDb\uFFFD\uFFFD\U0001F600");
  EXPECT_TRUE(is_valid_utf8("\u00e9\U0010FFFF"));
  EXPECT_FALSE(is_valid_utf8("ok\xed\xbf\xbf"));
}

// Header values and the lines of key files: only the four ASCII blanks count.
TEST(AsciiSpace, TrimsSpaceTabCrLfAtBothEnds) {
  EXPECT_EQ(trim_ascii_space(" \t\r\n"), "");
  EXPECT_EQ(trim_ascii_space("\r\n a b\t\n"), "a b");
  EXPECT_EQ(trim_ascii_space("\v x \f"), "\v x \f");
  EXPECT_EQ(trim_ascii_space("\u00A0x\u3000"), "\u00A0x\u3000");
}

TEST(UnicodeWhiteSpace, IsTheWhiteSpaceProperty) {
  for (const char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                           0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Look-alikes that are not white space.
  for (const char32_t c :
       {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x3001}) {
    EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(UnicodeWhiteSpace, TrimsBothEndsOnly) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u00A0\u3000 x y \u2029\u0085", "x y"},
      {"\u1680\u202F\u205Fv1\u2000", "v1"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},      // zero-width space stays
      {"\uFEFF x \uFEFF", "\uFEFF x \uFEFF"},  // so does the byte-order mark
      {"\xff \xff", "\xff \xff"},              // ill-formed bytes are not space
      {" \xe2\x80", "\xe2\x80"},               // a cut sequence at the end stays
      {"\xc2 ", "\xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST(UnicodeWhiteSpace, StripsEveryLeadingByteOrderMark) {
  EXPECT_EQ(strip_leading_bom("\uFEFF\uFEFF{\"a\":1}\uFEFF"), "{\"a\":1}\uFEFF");
  EXPECT_EQ(strip_leading_bom(" \uFEFF"), " \uFEFF");
  EXPECT_EQ(strip_leading_bom("\xEF\xBB"), "\xEF\xBB");
}

TEST(QuotedHead, EscapesLikeADebugString) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", R"("")"},
      {R"({"version":"0.2.0"})", R"("{\"version\":\"0.2.0\"}")"},
      {"a\\b", R"("a\\b")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string_view("\0x", 2), R"("\0x")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"\u0085\u009f", R"("\u{85}\u{9f}")"},
      {"a\u2028b\u2029", R"("a\u{2028}b\u{2029}")"},
      {"\u202Eevil\u2066", R"("\u{202e}evil\u{2066}")"},
      {"'single' é ü \u00A0 \uFFFD 😀", "\"'single' é ü \u00A0 \uFFFD 😀\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_head(c.in, 80), c.out) << c.in;
}

TEST(QuotedHead, CountsCharactersNotBytes) {
  std::string umlauts;
  for (int i = 0; i < 81; ++i) umlauts += "ä";
  std::string expected = "\"";
  for (int i = 0; i < 80; ++i) expected += "ä";
  expected += "\"";
  EXPECT_EQ(quoted_head(umlauts, 80), expected);
  EXPECT_EQ(quoted_head("\n\n\n", 2), R"("\n\n")");  // an escape still counts as one character
  EXPECT_EQ(quoted_head(std::string(200, 'x'), 80), "\"" + std::string(80, 'x') + "\"");
}

}  // namespace
}  // namespace velmora::update
