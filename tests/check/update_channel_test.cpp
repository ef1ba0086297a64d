/*
 * Checks which channel names are accepted, how a channel changes the manifest address, and which
 * channel a launcher's configuration selects. Both tests walk tables of cases. The first feeds the
 * address it builds straight into server_root, so the two functions must agree on one address
 * layout.
 */
#include "update/check/update_channel.hpp"

#include <gtest/gtest.h>

#include "check_fixture.hpp"

namespace velmora::update {
namespace {

TEST(UpdateChannel, NamesAndAddresses) {
  for (const std::string_view good :
       {"stable", "beta", "a", "b2-test", "abcdefghijklmnopqrstuvwxyz012345"})
    EXPECT_TRUE(is_channel_name(good)) << good;
  // The longest accepted name above has 32 characters, and the last one here has 33.
  for (const std::string_view bad :
       {"", "Beta", "2beta", "-beta", "be ta", "beta/../x", "abcdefghijklmnopqrstuvwxyz0123456"})
    EXPECT_FALSE(is_channel_name(bad)) << bad;
  const struct {
    std::string url, channel, asked;
    std::optional<std::string> root;
  } cases[] = {
      {"https://u.example/update/load/lastversion", "stable",
       "https://u.example/update/load/lastversion", "https://u.example"},
      {"https://u.example/update/load/lastversion", "beta",
       "https://u.example/update/load/beta/lastversion", "https://u.example"},
      {"http://127.0.0.1:8/sub/update/load/lastversion", "beta",
       "http://127.0.0.1:8/sub/update/load/beta/lastversion", "http://127.0.0.1:8/sub"},
      // An address of another form was written for one channel.
      {"https://u.example/m", "beta", "https://u.example/m", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string asked = channel_manifest_url(c.url, c.channel);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(server_root(asked), c.root) << asked;
  }
  // "Beta" is no channel name, so the address yields no root although its shape otherwise fits.
  EXPECT_EQ(server_root("https://u.example/update/load/Beta/lastversion"), std::nullopt);
}

TEST(UpdateChannel, AChannelThatIsNoNameIsStable) {
  testing::TempDir dir{"channel"};
  const UpdateLog log{dir.path() / "log"};
  const struct {
    std::string config;
    std::string channel;
    std::string line;
  } cases[] = {
      {"{}", "stable", ""},
      {R"({"channel":"beta"})", "beta", ""},
      {R"({"channel":"Beta!"})", "stable", "channel \"Beta!\" not understood; following stable\n"},
      {R"({"channel":7})", "stable", "channel \"7\" not understood; following stable\n"},
  };
  for (const auto& c : cases) {
    // The log appends, so a line from the previous row would otherwise show up in this one.
    std::filesystem::remove(dir.path() / "log");
    EXPECT_EQ(launcher_channel(parse_updater_config(c.config), log), c.channel);
    const std::string text = std::filesystem::exists(dir.path() / "log")
                                 ? testing::slurp(dir.path() / "log")
                                 : std::string();
    // Drops the "[seconds] " stamp up to its first space, because this log runs without a fixed
    // clock.
    EXPECT_EQ(text.empty() ? text : text.substr(text.find(' ') + 1), c.line);
  }
  EXPECT_EQ(parse_updater_config(R"({"reports":false})")->reports, false);
  // A wrongly typed "reports" voids the whole configuration, whereas the numeric channel above
  // still parses and is quoted in the log.
  EXPECT_EQ(parse_updater_config(R"({"reports":"no"})"), std::nullopt);
}

}  // namespace
}  // namespace velmora::update
