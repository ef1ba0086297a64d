/*
 * Checks the way from a manifest's JSON to an ordered list of ways to install, without network or
 * files. read_packages splits the array into usable packages and messages about the rest, and both
 * manifest parsers carry these two lists into UpdateManifest. package_choices then matches the
 * packages against the version and digest of the running executable and returns the ways in the
 * order of preference, with the full executable at the end. passed_over_patch and choice_text put
 * into words what was left out or chosen.
 */
#include "update/download/package_choice.hpp"

#include <gtest/gtest.h>

#include "update/check/manifest.hpp"
#include "update/check/package_reader.hpp"

// Which packages a manifest offers, and which way to the executable an install takes.
namespace velmora::update {
namespace {

// Digests of the accepted form, 64 lower-case hex digits, and different from each other so that a
// mix-up of sha256 and from_sha256 would show.
const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

TEST(PackageReader, EachPackageStandsOrFallsByItself) {
  // Of the thirteen entries the first two are kept and the other eleven are refused for one reason
  // each. The unknown member "later" in the first entry does no harm and draws no message.
  const auto list = read_packages(nlohmann::json::parse(R"([
    {"url": "https://u/velmora.zst", "size": 500, "sha256": ")" +
                                                        kA + R"(", "later": [1]},
    {"from": "v0.2.0", "from_sha256": ")" + kB + R"(", "url": "https://u/p", "size": 58,
     "sha256": ")" + kC + R"("},
    {"size": 1, "sha256": ")" + kA + R"("},
    {"url": "http://u/p", "size": 1, "sha256": ")" + kA +
                                                        R"("},
    {"url": "https://u/p", "size": "1", "sha256": ")" + kA +
                                                        R"("},
    {"url": "https://u/p", "size": -1, "sha256": ")" + kA +
                                                        R"("},
    {"url": "https://u/p", "size": 1, "sha256": ")" + std::string(64, 'A') +
                                                        R"("},
    {"url": "https://u/p", "size": 1, "sha256": "abc"},
    {"url": "https://u/p", "size": 1, "sha256": ")" + kA +
                                                        R"(", "from": "0.2.0"},
    {"url": "https://u/p", "size": 1, "sha256": ")" + kA +
                                                        R"(", "from_sha256": ")" + kB + R"("},
    {"url": "https://u/p", "size": 1, "sha256": ")" + kA +
                                                        R"(", "from": "zwei",
     "from_sha256": ")" + kB + R"("},
    {"url": "https://u/p", "size": 1, "sha256": ")" + kA +
                                                        R"(", "from": 2,
     "from_sha256": ")" + kB + R"("},
    "https://u/p"
  ])"));
  ASSERT_EQ(list.packages.size(), 2u);
  EXPECT_EQ(list.packages[0], (Package{"https://u/velmora.zst", 500, kA}));
  // The leading v is dropped on reading: "v0.2.0" is stored as "0.2.0".
  EXPECT_EQ(list.packages[1], (Package{"https://u/p", 58, kC, "0.2.0", kB}));
  // Entries are numbered from 1 by their place in the array, kept ones included, so the first
  // refused entry is package 3. A size of -1 gets the same message as the string "1". A patch
  // needs both from and from_sha256, so either one alone is refused.
  EXPECT_EQ(list.ignored,
            (std::vector<std::string>{
                "package 3 ignored: member \"url\" is missing",
                "package 4 ignored: member \"url\" is no https address",
                "package 5 ignored: member \"size\" has the wrong type",
                "package 6 ignored: member \"size\" has the wrong type",
                "package 7 ignored: member \"sha256\" is no SHA-256 in lower-case hex",
                "package 8 ignored: member \"sha256\" is no SHA-256 in lower-case hex",
                "package 9 ignored: member \"from_sha256\" is missing",
                "package 10 ignored: member \"from\" is missing",
                "package 11 ignored: member \"from\" is no version",
                "package 12 ignored: member \"from\" has the wrong type",
                "package 13 ignored: not an object",
            }));
  // When the value as a whole is no array there is no entry to number, and one message stands for
  // all of it.
  EXPECT_EQ(read_packages(nlohmann::json::object()).ignored,
            std::vector<std::string>{"\"packages\" is not an array"});
}

TEST(PackageReader, AManifestWithABadPackageStands) {
  // The first package gives its size as a string and is dropped, the second with 400 stays. The
  // manifest's own version and size must come through unharmed, in the strict parser too.
  const std::string text = R"({"version": "0.3.0", "download_url": "https://u/velmora",
    "size": 1000, "packages": [{"url": "https://u/velmora.zst", "size": "500", "sha256": ")" +
                           kA + R"("}, {"url": "https://u/z", "size": 400, "sha256": ")" + kA +
                           R"("}]})";
  // Wrapping the second result in an optional gives both the same type, so one loop holds the two
  // parsers to the same result.
  for (const auto& m : {parse_manifest_strict(text), std::optional(*parse_server_manifest(text))}) {
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version, "0.3.0");
    EXPECT_EQ(m->size, 1000u);
    EXPECT_EQ(m->packages, (std::vector<Package>{{"https://u/z", 400, kA}}));
    EXPECT_EQ(m->ignored_packages,
              std::vector<std::string>{"package 1 ignored: member \"size\" has the wrong type"});
  }
  // Without "packages" nothing changes.
  const auto plain = parse_manifest_strict(R"({"version": "0.3.0"})");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->packages.empty());
  EXPECT_TRUE(plain->ignored_packages.empty());
}

TEST(PackageChoice, ThePatchForThisFileElseTheCompressedElseTheExecutable) {
  // The members are url, size, sha256, from and from_sha256. Without the last two a package is the
  // compressed executable, with them it is a patch.
  const Package compressed{"https://u/velmora.zst", 500, kC};
  const Package patch{"https://u/velmora.from-0.2.0.zst", 58, kC, "0.2.0", kA};
  const Package other_patch{"https://u/velmora.from-0.1.0.zst", 60, kC, "0.1.0", kB};
  UpdateManifest base{"0.3.0", "", {}, "https://u/velmora"};
  base.size = 1000;
  base.sha256 = kB;
  // The full way comes from the manifest itself: its download_url, size and sha256, and no from
  // version.
  const PackageChoice full{PackageKind::full, "https://u/velmora", 1000, kB, ""};
  const PackageChoice by_patch{PackageKind::patch, patch.url, 58, kC, "0.2.0"};
  const PackageChoice by_compressed{PackageKind::compressed, compressed.url, 500, kC, ""};

  // A patch is offered when both its version and its digest fit the running executable. For 0.2.0
  // with kB, patch has the right version but the wrong digest, and other_patch has the digest kB
  // but starts from 0.1.0, so neither is taken. Without a digest of the running file no patch can
  // match. The order of packages in the manifest does not matter, nor does a v before the running
  // version.
  const struct Case {
    std::string name;
    std::vector<Package> packages;
    RunningExecutable running;
    std::vector<PackageChoice> choices;
  } cases[] = {
      {"no packages", {}, {"0.2.0", kA}, {full}},
      {"patch for this file",
       {other_patch, patch, compressed},
       {"0.2.0", kA},
       {by_patch, by_compressed, full}},
      {"patch listed after the compressed",
       {compressed, patch},
       {"v0.2.0", kA},
       {by_patch, by_compressed, full}},
      {"patch for another file of this version",
       {patch, compressed},
       {"0.2.0", kB},
       {by_compressed, full}},
      {"file not read", {patch, compressed}, {"0.2.0", std::nullopt}, {by_compressed, full}},
      {"patch for another version",
       {other_patch, compressed},
       {"0.2.0", kB},
       {by_compressed, full}},
      {"patch only", {patch}, {"0.2.0", kA}, {by_patch, full}},
      {"patch only, not fitting", {patch}, {"0.2.1", kA}, {full}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateManifest m = base;
    m.packages = c.packages;
    // Whole lists are compared, so order and length count: a fitting patch beside the compressed
    // file gives three ways, no packages still give one.
    EXPECT_EQ(package_choices(m, c.running), c.choices);
  }

  UpdateManifest m = base;
  m.packages = {patch, compressed};
  // A text comes back when a patch names the running version but another file. With kA the patch
  // fits, and for 0.1.0 this manifest has no patch, so both give nullopt; 0.2.0 with kB gives the
  // message, which quotes the running digest.
  EXPECT_EQ(passed_over_patch(m, {"0.2.0", kA}), std::nullopt);
  EXPECT_EQ(passed_over_patch(m, {"0.1.0", kA}), std::nullopt);
  EXPECT_EQ(passed_over_patch(m, {"0.2.0", kB}),
            "patch from 0.2.0 not used: it is made for another executable (running " + kB + ")");

  EXPECT_EQ(choice_text(by_patch), "patch from 0.2.0, 58 bytes");
  EXPECT_EQ(choice_text(by_compressed), "compressed executable, 500 bytes");
  EXPECT_EQ(choice_text(full), "full executable, 1000 bytes");
  // An unknown size is left out of the text instead of being shown as a number.
  EXPECT_EQ(choice_text({PackageKind::full, "https://u/velmora", std::nullopt, std::nullopt, ""}),
            "full executable");
}

}  // namespace
}  // namespace velmora::update
