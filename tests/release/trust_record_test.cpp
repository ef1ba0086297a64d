/*
 * Checks how the release tool learns what a launcher trusts and decides whether it may be shipped.
 * The record is read out of an executable or parsed from plain text, and both ways give a
 * TrustRecord with build, version, keys and authorities. That record is then held against the keys
 * and version the publisher names. The first test compares the running program with its own
 * built-in values, while the others use small hand-made texts and records.
 */
#include "tools/release/trust_record.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "update/trust/build_trust.hpp"
#include "update/trust/release_verify.hpp"

namespace velmora::release {
namespace {

// Three different keys. The first also passes through the parser; the other two appear only in
// hand-made records and lists of given keys.
const std::string kPublisher = "RWQPnpoOlpn04sr2DCh7DQD3sb6hai+UbVEeVjnRpXY6Dme7gbBSkMQx";
const std::string kOther = "RWTT6nnD0JGEVnfOzwR5l0dWDYb9Zi2Dcs8wjsJGTTuY3qCRRqIYaOa7";
const std::string kTestKey = "RWQPKqQE4gz6cdzoRDmK9DUgf5pXr/gFPLzM+CTs+zdzgWfQW1UUxeQC";

// This test program is linked with the launcher's core: the record its build wrote into it is
// found in its own file by name, as in a launcher's, and says what the core was built to trust.
TEST(TrustRecord, IsReadFromTheExecutablesSection) {
  // On Linux this path leads to the file of the running program, so no launcher has to be built or
  // found first.
  const auto self = read_trust_record("/proc/self/exe");
  ASSERT_TRUE(self) << self.error();
  // The same record taken from memory and put through the parser, so the comparisons below are
  // field by field.
  const auto built_in = parse_trust_record(update::build_trust_record());
  ASSERT_TRUE(built_in) << built_in.error();
  EXPECT_EQ(self->build, built_in->build);
  // Compares two truth values, so it holds in a test build and in any other.
  EXPECT_EQ(self->build == "test", update::is_test_build());
  EXPECT_EQ(self->keys, update::built_in_public_keys());
  EXPECT_EQ(self->version, built_in->version);
  EXPECT_EQ(self->authorities, built_in->authorities);
}

// The file's text begins as a valid record does, yet it is refused, because the record is looked
// for in an executable and not in loose text.
TEST(TrustRecord, AFileWithoutTheRecordIsNoLauncher) {
  testing::TempDir tmp{"trust-record"};
  const auto text = tmp.path() / "velmora";
  std::ofstream(text) << "velmora trust 1\nbuild release\n";
  EXPECT_NE(read_trust_record(text).error().find("not an executable"), std::string::npos);
  EXPECT_NE(read_trust_record(tmp.path() / "missing").error().find("velmora"), std::string::npos);
}

TEST(TrustRecord, ParsesOnlyWhatTheBuildWrites) {
  const std::string good =
      "velmora trust 1\nbuild release\nversion 0.3.0\nserver https://a\nkey " + kPublisher + "\n";
  // Zero bytes after the last line are accepted as padding and add no key.
  const auto record = parse_trust_record(good + std::string(16, '\0'));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->keys, std::vector<std::string>{kPublisher});
  // Messages are compared whole. Another number in the first line counts as no record at all, and
  // a single bad line spoils an otherwise good record.
  const struct {
    std::string text, error;
  } bad[] = {
      {"", "no trust record of a Velmora launcher"},
      {"velmora trust 2\nbuild release\n", "no trust record of a Velmora launcher"},
      {good + "trust anything\n", "trust record: unknown line 'trust anything'"},
      {good + "key\n", "trust record: line 'key' has no value"},
      {"velmora trust 1\nbuild shipping\nversion 1\nserver s\n",
       "trust record: unknown build 'shipping'"},
      {"velmora trust 1\nbuild release\nserver s\n", "trust record: version or server missing"},
  };
  for (const auto& c : bad) EXPECT_EQ(parse_trust_record(c.text).error(), c.error) << c.text;
}

// What the release tool lets a publisher ship: a release of the version named that trusts
// exactly the given keys, nothing more and nothing less.
TEST(TrustRecord, OnlyAReleaseTrustingExactlyTheGivenKeysPasses) {
  using Keys = std::vector<std::string>;
  const TrustRecord release{"release", "0.3.0", "https://a", {kPublisher}, {}};
  // Changes a copy, so the shared release stays as it is for the following cases.
  auto with = [&](auto change) {
    TrustRecord r = release;
    change(r);
    return r;
  };
  const std::string not_exactly = "the executable does not trust exactly the given public keys";
  // The case with both keys gives them in the opposite order to the record, so order must not
  // matter.
  const struct {
    std::string name;
    TrustRecord record;
    Keys given;
    bool test_allowed;
    std::string error;  // a prefix; empty: passes
  } cases[] = {
      {"the publisher's release", release, {kPublisher}, false, ""},
      {"a key change: both keys",
       with([&](TrustRecord& r) { r.keys.push_back(kOther); }),
       {kOther, kPublisher},
       false,
       ""},
      {"one more key than given",
       with([&](TrustRecord& r) { r.keys.push_back(kOther); }),
       {kPublisher},
       false,
       not_exactly},
      {"another publisher's", release, {kOther}, false, not_exactly},
      {"another version",
       release,
       {kPublisher},
       false,
       "the executable is version 0.3.0, not 0.4.0"},
      {"a development build",
       with([](TrustRecord& r) {
         // The keys do not match either, but the message must name the build, which is the more
         // useful reason.
         r.build = "development";
         r.keys = {};
       }),
       {kPublisher},
       false,
       "the executable is a development build"},
      {"a test build",
       with([&](TrustRecord& r) {
         r.build = "test";
         r.keys.push_back(kTestKey);
       }),
       {kPublisher},
       false,
       "the executable is a test build"},
      {"a test build where the tests allow it",
       with([&](TrustRecord& r) {
         // The record trusts the publisher's key as well, but only the test key is given and it
         // passes. Where test builds are allowed, an extra trusted key is therefore no obstacle.
         r.build = "test";
         r.keys.push_back(kTestKey);
       }),
       {kTestKey},
       true,
       ""},
      {"a test build not trusting the given key",
       with([&](TrustRecord& r) {
         // The allowance has a limit: the given key must still be among the trusted ones.
         r.build = "test";
         r.keys = {kTestKey};
       }),
       {kOther},
       true,
       not_exactly},
      {"a release with an extra authority",
       with([](TrustRecord& r) { r.authorities = {"ab"}; }),
       {kPublisher},
       false,
       "the executable trusts a TLS authority beyond the public roots"},
  };
  for (const auto& c : cases) {
    // Chosen by the case's name, so renaming that case would make it ask for 0.3.0 and pass the
    // check it should fail.
    const std::string version = c.name == "another version" ? "0.4.0" : "0.3.0";
    const auto checked = check_launcher_trust(c.record, c.given, version, c.test_allowed);
    // Handled apart, because every message starts with an empty prefix and a refusal would go
    // unnoticed.
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_TRUE(checked.error().starts_with(c.error)) << c.name << ": " << checked.error();
    }
  }
}

}  // namespace
}  // namespace velmora::release
