/*
 * Turns the text record carried by a launcher executable into a TrustRecord and decides whether
 * that launcher may be published. parse_trust_record checks only the form of the record, so a
 * development build parses without error. check_launcher_trust then judges the content against the
 * keys and version the publisher gave, and returns the first reason to refuse.
 */
#include "tools/release/trust_record.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <algorithm>

namespace velmora::release {
namespace {

constexpr std::string_view kHeader = "velmora trust 1";

// Makes two key lists comparable as sets: {B, A, A} and {A, B} both become {A, B}.
std::vector<std::string> sorted(std::vector<std::string> items) {
  std::ranges::sort(items);
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

}  // namespace

Result<TrustRecord> parse_trust_record(std::string_view text) {
  // The section may be padded with zero bytes up to its alignment.
  text = text.substr(0, text.find('\0'));
  // The required final newline is what lets the loop below use find without testing for npos:
  // whenever at is inside the text, a line end follows.
  if (!text.starts_with(kHeader) || !text.ends_with('\n'))
    return fail("no trust record of a Velmora launcher");
  TrustRecord record;
  std::size_t at = kHeader.size() + 1;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Splits at the first space only, so a value may contain spaces itself. A line without a
    // space, or an empty one, gets an empty value and is refused.
    const auto space = line.find(' ');
    const std::string_view item = line.substr(0, space);
    const std::string value(space == std::string_view::npos ? "" : line.substr(space + 1));
    if (value.empty()) return fail(fmt::format("trust record: line '{}' has no value", line));
    if (item == "build") {
      record.build = value;
    } else if (item == "version") {
      record.version = value;
    } else if (item == "server") {
      record.server = value;
    } else if (item == "key") {
      record.keys.push_back(value);
    } else if (item == "authority") {
      record.authorities.push_back(value);
    } else {
      return fail(fmt::format("trust record: unknown line '{}'", line));
    }
  }
  // A record without a build line fails here too, since build is then still empty.
  if (record.build != "release" && record.build != "test" && record.build != "development")
    return fail(fmt::format("trust record: unknown build '{}'", record.build));
  if (record.version.empty() || record.server.empty())
    return fail("trust record: version or server missing");
  return record;
}

Status check_launcher_trust(const TrustRecord& record, const std::vector<std::string>& given,
                            std::string_view version, bool test_build_allowed) {
  // Comes before the test-build rule, so test_build_allowed does not let a development build
  // through.
  if (record.build == "development") {
    return fail(
        "the executable is a development build that takes unsigned updates: build the release "
        "with VELMORA_UPDATE_PUBLIC_KEYS");
  }
  if (record.build == "test" && !test_build_allowed) {
    return fail(
        "the executable is a test build: it also trusts the test signing key and TLS authority "
        "of its build folder; build the release with -DVELMORA_TEST_BUILD=OFF (make windows' "
        "dist/ and the README's build-release are)");
  }
  if (record.build == "release" && !record.authorities.empty())
    return fail("the executable trusts a TLS authority beyond the public roots");
  if (record.version != version) {
    return fail(
        fmt::format("the executable is version {}, not {}: build it with "
                    "VELMORA_VERSION={}",
                    record.version, version, version));
  }
  // A test build carries the test key beside the publisher's.
  auto carried = record.keys;
  // Keys that were not given are dropped for a test build only: {test, publisher} against a given
  // {publisher} leaves {publisher} and passes. A given key that the executable lacks still makes
  // the sets differ.
  if (record.build == "test") {
    std::erase_if(carried, [&](const std::string& key) {
      return std::ranges::find(given, key) == given.end();
    });
  }
  // With no keys given, a test build would be left with an empty set equal to the given one; the
  // second condition refuses that.
  if (sorted(carried) != sorted(given) || (record.build == "test" && carried.empty())) {
    return fail(fmt::format(
        "the executable does not trust exactly the given public keys: it trusts [{}], given [{}]",
        fmt::join(record.keys, ", "), fmt::join(given, ", ")));
  }
  return {};
}

}  // namespace velmora::release
