/*
 * Checks the three steps from received text to a usable manifest with tables of input and expected
 * result. The strict reader takes a JSON object or a positional array and answers with a manifest
 * or nothing. The server reader tries the strict rules first, then looser forms, and gives a
 * reason when it refuses; some violations end the attempt before any looser form is tried.
 * Normalizing then cleans the version and fills in a missing download address.
 */
#include "update/check/manifest.hpp"

#include <gtest/gtest.h>

#include "update/update_files.hpp"
#include "update/version_info.hpp"

namespace velmora::update {
namespace {

using Manifest = std::optional<UpdateManifest>;
constexpr std::nullopt_t kRejected = std::nullopt;

// Leaves signature, sha256 and size unset, so comparing with its result also proves that the
// parser invented none of them.
UpdateManifest m(std::string version, std::string date = "", std::vector<std::string> notes = {},
                 std::string url = "") {
  return {std::move(version), std::move(date), std::move(notes), std::move(url)};
}

// A manifest that also describes its file.
UpdateManifest described(UpdateManifest manifest, std::optional<std::string> signature,
                         std::optional<std::string> sha256, std::optional<std::uint64_t> size) {
  manifest.signature = std::move(signature);
  manifest.sha256 = std::move(sha256);
  // Size is optional, so a stated 0 differs from an absent size; a strict row relies on that.
  manifest.size = size;
  return manifest;
}

// The version goes in unescaped, so a version such as "1/../x?y" appears in the expected address
// exactly as written.
std::string default_url(std::string_view version) {
  return std::string(UPDATE_BASE_URL) + "/version/" + std::string(version) + "/" +
         std::string(kFiles.executable);
}

// In the object form order is free and unknown members are ignored. The array form goes by
// position: version, date, notes, address, signature, digest, size; it may stop early, but an
// eighth element is refused. A null counts as a wrong type, not as an absent member. Size must be
// a whole number that fits 64 bits: 18446744073709551615 passes and one more is refused.
// Whitespace around the JSON is fine, but a byte order mark or trailing text is not.
TEST(StrictManifest, FollowsTheStrictRules) {
  const struct {
    std::string_view text;
    Manifest expected;
  } cases[] = {
      {R"({"version":"v1.4.0"})", m("v1.4.0")},
      {R"({"version":"1.4.0","date":"2026-01-02","notes":["a","b"],"download_url":"http://d/x"})",
       m("1.4.0", "2026-01-02", {"a", "b"}, "http://d/x")},
      {R"({"notes":[],"version":"1","extra":{"any":[null]}})", m("1")},
      {" \n{\"version\":\"1\"}\t", m("1")},
      {R"(["1"])", m("1")},
      {R"(["1","d",["n"],"u"])", m("1", "d", {"n"}, "u")},
      // The members that describe the file, in either form.
      {R"({"version":"1","signature":"S\n","sha256":"ab","size":7,"x":1})",
       described(m("1"), "S\n", "ab", 7)},
      {R"({"version":"1","size":0})", described(m("1"), std::nullopt, std::nullopt, 0)},
      {R"({"version":"1","size":18446744073709551615})",
       described(m("1"), std::nullopt, std::nullopt, 18446744073709551615u)},
      {R"(["1","d",["n"],"u","S","ab",7])", described(m("1", "d", {"n"}, "u"), "S", "ab", 7)},
      {R"(["1","d",["n"],"u","S"])",
       described(m("1", "d", {"n"}, "u"), "S", std::nullopt, std::nullopt)},
      {R"(["1","d",["n"],"u","S","ab",7,8])", kRejected},
      {R"({"version":"1","size":-1})", kRejected},
      {R"({"version":"1","size":1.5})", kRejected},
      {R"({"version":"1","size":"7"})", kRejected},
      {R"({"version":"1","size":18446744073709551616})", kRejected},
      {R"({"version":"1","signature":null})", kRejected},
      {R"({"version":"1","sha256":["ab"]})", kRejected},
      {R"([])", kRejected},
      {R"(["1","d",["n"],"u",5])", kRejected},
      {R"([1])", kRejected},
      {R"({})", kRejected},
      {R"({"date":"d"})", kRejected},
      {R"({"version":null})", kRejected},
      {R"({"version":1.4})", kRejected},
      {R"({"version":"1","date":null})", kRejected},
      {R"({"version":"1","notes":null})", kRejected},
      {R"({"version":"1","notes":"Fixes"})", kRejected},
      {R"({"version":"1","notes":["a",1]})", kRejected},
      {R"({"version":"1","download_url":5})", kRejected},
      {R"({"version":"1","version":"2"})", kRejected},
      {R"({"version":"1"} trailing)", kRejected},
      {"\xEF\xBB\xBF{\"version\":\"1\"}", kRejected},
      {"v1.4.0", kRejected},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_manifest_strict(c.text), c.expected) << c.text;
}

// In the lenient object form a date or notes of the wrong type is dropped rather than fatal, and a
// notes array keeps just its strings: ["a",1,null,"b",["c"]] becomes a and b. The version must
// still be a string. Plain text passes when it is lowercase v's followed by digits and dots, so
// "vv." is taken while "V1.4.0" and "1.4.0 " are not.
TEST(ServerManifest, FallsBackToTheLenientForms) {
  const struct {
    std::string_view text;
    Manifest expected;
  } cases[] = {
      // Strict first.
      {R"({"version":"1.4.0","notes":["a"],"download_url":"X"})", m("1.4.0", "", {"a"}, "X")},
      // Lenient object: string date and string notes kept, download_url never.
      {R"({"version":"1.4.0","notes":"Fixes","download_url":"X"})", m("1.4.0")},
      {R"({"version":"1.4.0","date":5,"notes":["a",1,null,"b",["c"]],"download_url":"X"})",
       m("1.4.0", "", {"a", "b"})},
      {R"({"version":"1.4.0","date":"d","notes":{"a":"b"},"other":1})", m("1.4.0", "d")},
      // The file's members are kept, whatever else is wrong.
      {R"({"version":"1","notes":"x","signature":"S","sha256":"ab","size":7})",
       described(m("1"), "S", "ab", 7)},
      {"1", m("1")},
      {R"({"version":1})", kRejected},
      {R"({"date":"d"})", kRejected},
      {R"([1,2])", kRejected},
      {R"("1.4.0")", kRejected},
      {R"({"version":"1"} x)", kRejected},
      // Plain version text.
      {"v1.4.0", m("v1.4.0")},
      {"1.4.0", m("1.4.0")},
      {"1", m("1")},
      {"vv.", m("vv.")},
      {"1.4.0-beta", kRejected},
      {"V1.4.0", kRejected},
      {"1.4.0 ", kRejected},
      {"", kRejected},
      {"<!DOCTYPE html><html></html>", kRejected},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_server_manifest(c.text);
    EXPECT_EQ(parsed ? Manifest(*parsed) : kRejected, c.expected) << c.text;
    if (!parsed) {
      // The general message means that no form matched; the specific reasons belong to the test
      // below.
      EXPECT_EQ(parsed.error(), kNotAManifest) << c.text;
    }
  }
}

// What the strict reader refuses, no lenient form takes either, and the refusal says why.
TEST(ServerManifest, RefusesWhatTheStrictRulesRefuse) {
  const std::string deep = std::string(17, '[') + "\"1\"" + std::string(17, ']');
  // The outer object counts as a level: 1 + 16 arrays make 17, one too many, while the next text
  // has 1 + 15 = 16 and is accepted.
  const std::string deep_in_object =
      R"({"version":"1","x":)" + std::string(16, '[') + std::string(16, ']') + "}";
  const std::string fits =
      R"({"version":"1","x":)" + std::string(15, '[') + std::string(15, ']') + "}";
  const std::string big = R"({"version":"1","notes":[")" + std::string(1024 * 1024, 'n') + "\"]}";
  // Digits alone would pass as a plain version, so this shows that the size limit covers that form
  // too; it is one byte over.
  const std::string big_plain(1024 * 1024 + 1, '1');
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {R"({"version":"1","version":"2.0"})", R"(member "version" given twice)"},
      {R"({"version":"2.0","notes":[{"a":1,"a":2}]})", R"(member "a" given twice)"},
      {R"({"version":"1","size":"5000"})", R"(member "size" has the wrong type)"},
      {R"({"version":"1","sha256":1})", R"(member "sha256" has the wrong type)"},
      {R"({"version":"1","signature":null})", R"(member "signature" has the wrong type)"},
      {R"({"version":"1","notes":"x","size":-3})", R"(member "size" has the wrong type)"},
      {deep, "nested deeper than 16 levels"},
      {deep_in_object, "nested deeper than 16 levels"},
      {std::string(10 * 1024 * 1024, '['), "larger than 1048576 bytes"},
      {big, "larger than 1048576 bytes"},
      {big_plain, "larger than 1048576 bytes"},
  };
  // The row of 10 MiB of brackets is also far too deep, yet the reason expected is its size, so
  // size has to be checked before nesting. In the row with both bad notes and a negative size, the
  // notes alone would be forgiven, but the size is final.
  for (const auto& c : cases) {
    const auto parsed = parse_server_manifest(c.text);
    // Stops here on an unexpected success, since error() may only be read after a failure. The
    // text is cut to 80 characters because some rows are megabytes long.
    ASSERT_FALSE(parsed) << c.text.substr(0, 80);
    EXPECT_EQ(parsed.error(), c.why) << c.text.substr(0, 80);
    EXPECT_EQ(parse_manifest_strict(c.text), kRejected) << c.text.substr(0, 80);
  }
  EXPECT_EQ(parse_server_manifest(fits), m("1"));
}

// Outer whitespace goes first, Unicode spaces included, then the leading lowercase v's. Nothing is
// trimmed after that, so " v 1" becomes " 1". An address of nothing but whitespace counts as
// missing, while any other is kept with its own spaces. Signature, digest and size pass through
// untouched.
TEST(NormalizeManifest, TrimsTheVersionAndFillsTheDownloadUrl) {
  const struct {
    UpdateManifest in, out;
  } cases[] = {
      {m("v1.4.0"), m("1.4.0", "", {}, default_url("1.4.0"))},
      {m(" \u00A0vvv2.0\u3000", "d", {"n"}), m("2.0", "d", {"n"}, default_url("2.0"))},
      {m("V1.0"), m("V1.0", "", {}, default_url("V1.0"))},
      {m(" v 1"), m(" 1", "", {}, default_url(" 1"))},
      {m("1", "", {}, " \u2003\t"), m("1", "", {}, default_url("1"))},
      {m("1", "", {}, " http://d/x "), m("1", "", {}, " http://d/x ")},
      {m("1/../x?y", "", {}, ""), m("1/../x?y", "", {}, default_url("1/../x?y"))},
      {described(m("v1"), " S ", "AB", 3),
       described(m("1", "", {}, default_url("1")), " S ", "AB", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_manifest(c.in), c.out) << c.in.version;
}

// What the page is given of a manifest: the four members, never the file's description.
}  // namespace
}  // namespace velmora::update
