#include "update/unicode_text.hpp"

#include <gtest/gtest.h>

namespace velmora::update {
namespace {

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
