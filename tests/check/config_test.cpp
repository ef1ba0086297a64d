/*
 * Checks the chain that turns updater.json into decisions: parsing its text, loading it from a
 * directory, choosing the manifest URL, and finding the assets directory. Parsing and URL choice
 * run through tables of cases, while the loading and directory tests work on real files in a
 * temporary directory. An empty optional stands for both a rejected and a missing configuration,
 * and the URL choice answers it with the default URL.
 */
#include "update/check/update_config.hpp"

#include <gtest/gtest.h>

#include "check_fixture.hpp"
#include "update/assets_dir.hpp"
#include "update/version_info.hpp"

namespace velmora::update {
namespace {

using Config = std::optional<UpdaterConfig>;
// Differs from config("", std::nullopt), which is an accepted configuration that sets nothing.
constexpr std::nullopt_t kRejected = std::nullopt;

// An absent manifest_url is expected as an empty string; an absent or null "enabled" is expected
// as std::nullopt, so it stays distinct from an explicit false.
Config config(std::string url, std::optional<bool> enabled) {
  return UpdaterConfig{std::move(url), enabled};
}

TEST(UpdaterConfigReading, FollowsTheStrictRules) {
  // Skipped keys must still hold readable values: 1e999999 is beyond the range of a double and
  // rejects the whole text, while the same object with 1.5 keeps its "enabled": false. Null is
  // accepted for "enabled" but not for the URL. Blanks around a URL survive parsing, since
  // trimming belongs to choose_manifest_url.
  const struct {
    std::string_view text;
    Config expected;
  } cases[] = {
      {"{}", config("", std::nullopt)},
      {R"({"enabled": false})", config("", false)},
      {R"({"enabled": true})", config("", true)},
      {R"({"enabled": null})", config("", std::nullopt)},
      {R"({"manifest_url": " http://h/m ", "enabled": true})", config(" http://h/m ", true)},
      {R"({"manifest_url": "a\u0000b"})", config(std::string("a\0b", 3), std::nullopt)},
      {" \t\r\n{\"enabled\": false}\n\r\t ", config("", false)},
      // Unknown keys are skipped whatever their value.
      {R"({"theme": {"deep": [1, {"x": null}]}, "enabled": false, "z": 1e999999})", kRejected},
      {R"({"theme": {"deep": [1, {"x": null}]}, "enabled": false, "z": 1.5})", config("", false)},
      // Wrong types.
      {R"({"enabled": false, "manifest_url": null})", kRejected},
      {R"({"enabled": "no"})", kRejected},
      {R"({"enabled": 0})", kRejected},
      {R"({"manifest_url": 5})", kRejected},
      {R"({"manifest_url": ["x"]})", kRejected},
      // Repeated keys, known or not, at any depth.
      {R"({"enabled": true, "enabled": true})", kRejected},
      {R"({"x": 1, "x": 1})", kRejected},
      {R"({"x": {"y": 1, "y": 2}})", kRejected},
      // Anything around the one value but JSON white space.
      {R"({"enabled": false} x)", kRejected},
      {R"({"enabled": false}{})", kRejected},
      {"\xEF\xBB\xBF{\"enabled\": false}", kRejected},
      {"\u00A0{}", kRejected},
      {"{}\u3000", kRejected},
      {"// note\n{}", kRejected},
      {"", kRejected},
      {"  ", kRejected},
      // Other values than an object; the array form in table order.
      {"null", kRejected},
      {R"("http://h/m")", kRejected},
      {"true", kRejected},
      {"[]", config("", std::nullopt)},
      {R"(["http://h/m"])", config("http://h/m", std::nullopt)},
      {R"(["http://h/m", false])", config("http://h/m", false)},
      {R"(["", null])", config("", std::nullopt)},
      {R"([null])", kRejected},
      {R"(["a", "b"])", kRejected},
      {R"(["a", false, 1])", kRejected},
      {R"({"enabled": fals})", kRejected},
      {R"({"enabled": false,})", kRejected},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_updater_config(c.text), c.expected) << c.text;
}

TEST(UpdaterConfigReading, LoadsOnlyReadableUtf8Files) {
  testing::TempDir dir;
  const UpdateLog log{dir.path() / "velmora-update.log"};
  EXPECT_EQ(load_updater_config(dir.path(), log), std::nullopt);  // missing
  dir.write("updater.json", R"({"manifest_url": "http://h/\u00e9"})");
  EXPECT_EQ(load_updater_config(dir.path(), log), config("http://h/é", std::nullopt));
  // Here \xff is a real byte in the file, one that never occurs in UTF-8.
  dir.write("updater.json", "{\"manifest_url\": \"http://h/\xff\"}");
  EXPECT_EQ(load_updater_config(dir.path(), log), std::nullopt);  // not UTF-8
  // The file has to go first, because create_directory does not replace an existing file.
  std::filesystem::remove(dir.path() / "updater.json");
  std::filesystem::create_directory(dir.path() / "updater.json");
  EXPECT_EQ(load_updater_config(dir.path(), log), std::nullopt);  // a directory cannot be read
}

TEST(ManifestUrlChoice, FollowsTheConfiguration) {
  const std::string fallback = std::string(UPDATE_BASE_URL) + "/update/load/lastversion";
  EXPECT_EQ(default_manifest_url(), fallback);
  const struct {
    Config config;
    std::optional<std::string> url;
  } cases[] = {
      {std::nullopt, fallback},
      {config("http://h/m", false), std::nullopt},
      {config("", false), std::nullopt},
      {config("", true), fallback},
      {config("", std::nullopt), fallback},
      {config("  http://h/m\t", true), "http://h/m"},
      {config("\u3000http://h/a b\u00A0", std::nullopt), "http://h/a b"},
      {config(" \u2003 \u00A0", std::nullopt), fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_manifest_url(c.config), c.url);
}

// The steps build on each other: files written earlier stay in place, so reordering them changes
// the expected answers.
TEST(AssetsDirectory, FirstCandidateHoldingUpdaterJsonWins) {
  testing::TempDir t;
  const auto bin = t.path() / "bin";
  const auto exe = bin / "velmora";
  const auto other = t.path() / "other";
  std::filesystem::create_directories(bin);
  // A failed executable lookup only removes the candidates derived from it; the resource directory
  // is still searched.
  const Result<std::filesystem::path> no_exe = fail("no executable");

  // Nothing anywhere: "resources" beside the executable, else in the resource directory, else
  // no place at all; never a folder relative to the working directory.
  EXPECT_EQ(find_assets_dir(bin, exe), bin / "resources");
  EXPECT_EQ(find_assets_dir(other, exe), bin / "resources");
  EXPECT_EQ(find_assets_dir(other, no_exe), other / "resources");
  EXPECT_EQ(find_assets_dir(std::nullopt, no_exe), std::filesystem::path());
  // An empty directory must not yield a bare "latest.json", which would resolve against the
  // working directory.
  EXPECT_EQ(assets_file({}, "latest.json"), std::nullopt);
  EXPECT_EQ(assets_file(bin, "latest.json"), bin / "latest.json");

  t.write("bin/resources/updater.json", "{}");
  EXPECT_EQ(find_assets_dir(bin, exe), bin / "resources");
  EXPECT_EQ(find_assets_dir(std::nullopt, exe), bin / "resources");
  EXPECT_EQ(find_assets_dir(std::nullopt, no_exe), std::filesystem::path());

  t.write("bin/updater.json", "not even JSON");  // only existence counts
  EXPECT_EQ(find_assets_dir(bin, exe), bin);     // beside the executable beats resources/
  // Without a resource directory, bin/updater.json does not win although it exists beside the
  // executable.
  EXPECT_EQ(find_assets_dir(std::nullopt, exe), bin / "resources");

  t.write("other/resources/updater.json", "{}");
  // Both resources folders now hold the file, and the one under the resource directory comes
  // before the executable's.
  EXPECT_EQ(find_assets_dir(other, exe), other / "resources");
  std::filesystem::create_directories(other / "updater.json");  // a directory counts as well
  EXPECT_EQ(find_assets_dir(other, no_exe), other);

  // An executable path without a parent adds no candidates.
  EXPECT_EQ(find_assets_dir(std::nullopt, std::filesystem::path("velmora")),
            std::filesystem::path());
}

}  // namespace
}  // namespace velmora::update
