/*
 * Drives handle_page_message with hand-built JSON messages and checks both what the page gets back
 * and what reaches the window. The fixture's send turns the one reply into "ok" or "err" plus its
 * text, while the fake window logs its operations in ops in the order they arrive. That log keeps
 * growing during a test, so it is cleared before a comparison that should not see earlier calls.
 * The origin check is tested apart from this, against the app configuration without and then with
 * a dev URL.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "host/page_bridge.hpp"
#include "shell/compiled_config.hpp"
#include "shell/dispatch.hpp"
#include "support/fake_host.hpp"
#include "update/update_state.hpp"

using nlohmann::json;
using velmora::testing::FakeApp;

namespace {

TEST(PageBridge, OnlyTheAppOriginIsServed) {
  auto config = velmora::shell::make_app_config({});
  const std::pair<const char*, bool> cases[] = {
      {"velmora://app/index.html", true},
      {"velmora://app", true},
      {"velmora://app/assets/x.js?v=1#f", true},
      {"velmora://app.evil/index.html", false},
      {"velmora://other/index.html", false},
      {"http://localhost:1420/", false},
      {"https://example.com/velmora://app/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, allowed] : cases) {
    EXPECT_EQ(velmora::host::is_app_origin(uri, config), allowed) << uri;
  }
  // The table above refuses this very address; setting dev_url is what admits it. The path may
  // differ, but the port counts as a whole: 14200 merely begins with the digits of 1420.
  config.dev_url = "http://localhost:1420/";
  EXPECT_TRUE(velmora::host::is_app_origin("http://localhost:1420/src/main.tsx", config));
  EXPECT_FALSE(velmora::host::is_app_origin("http://localhost:14200/", config));
}

struct BridgeTest : ::testing::Test {
  velmora::host::AppConfig config = velmora::shell::make_app_config({});
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  // Commands find their state through the app, so one must be registered before the first send.
  // With this default state get_boot_state answers mode "splash" and a null manifest.
  void SetUp() override { app->state().manage(std::make_shared<velmora::update::UpdateState>()); }

  // The callback captures the local vector by reference, so this works only for replies given
  // before handle_page_message returns.
  std::string send(const json& message) {
    std::vector<std::string> replies;
    velmora::host::handle_page_message(message, config, app, *app->main,
                                       velmora::shell::dispatch_command,
                                       [&](velmora::host::CommandReply r) {
                                         replies.push_back(r ? "ok " + *r : "err " + r.error());
                                       });
    // A list rather than a single string, so that a missing or a doubled reply shows up. EXPECT
    // does not stop the test, hence the check for an empty list before indexing.
    EXPECT_EQ(replies.size(), 1u) << message.dump();
    return replies.empty() ? "" : replies[0];
  }
};

TEST_F(BridgeTest, CommandsAndWindowOperations) {
  EXPECT_EQ(send({{"kind", "invoke"}, {"cmd", "splash_done"}, {"args", json::object()}}),
            "ok null");
  // An unknown command is still a well-formed message, so its error names the command instead of
  // saying "malformed message".
  EXPECT_EQ(send({{"kind", "invoke"}, {"cmd", "nope"}, {"args", json::object()}}),
            "err Command nope not found");
  EXPECT_EQ(send({{"kind", "invoke"}, {"cmd", "get_boot_state"}}),  // no args object
            R"(ok {"mode":"splash","version":"0.2.0","manifest":null})");

  // Anything the commands above did to the window would otherwise stand first in the log.
  app->main->ops.clear();
  for (const char* op : {"start_dragging", "toggle_maximize", "minimize", "close"}) {
    EXPECT_EQ(send({{"kind", "window"}, {"op", op}}), "ok null") << op;
  }
  EXPECT_EQ(app->main->ops,
            (std::vector<std::string>{"start_dragging", "toggle_maximize", "minimize", "close"}));
  app->main->ops.clear();
  for (const char* op : {"maximize", "unmaximize", "hide", "show", "center", "set_focus"}) {
    EXPECT_EQ(send({{"kind", "window"}, {"op", op}}), "ok null") << op;
  }
  EXPECT_EQ(send({{"kind", "window"}, {"op", "set_position"}, {"x", -10}, {"y", 20}}), "ok null");
  EXPECT_EQ(send({{"kind", "window"}, {"op", "set_title"}, {"title", "T"}}), "ok null");
  EXPECT_EQ(send({{"kind", "window"}, {"op", "set_resizable"}, {"value", true}}), "ok null");
  EXPECT_EQ(send({{"kind", "window"}, {"op", "set_always_on_top"}, {"value", false}}), "ok null");
  EXPECT_EQ(send({{"kind", "window"}, {"op", "set_size"}, {"width", 800}, {"height", 600}}),
            "ok null");
  // The log uses the window's own terms, not the page's: set_focus appears as "focus", and
  // set_size as "logical", since the page gives its size in logical units.
  EXPECT_EQ(app->main->ops,
            (std::vector<std::string>{"maximize", "unmaximize", "hide", "show", "center", "focus",
                                      "position -10,20", "title T", "resizable true",
                                      "on_top false", "logical 800x600"}));
  EXPECT_EQ(send({{"kind", "window"}, {"op", "set_title"}}), "err set_title needs a title");
  // A failure in the window itself is passed on to the page as an error reply.
  app->main->failing = {"minimize"};
  EXPECT_EQ(send({{"kind", "window"}, {"op", "minimize"}}), "err minimize failed");
}

// Coordinates the window cannot take are refused, not converted (which would be undefined).
TEST_F(BridgeTest, SetPositionRefusesCoordinatesOutsideTheInt32Range) {
  const auto position = [](json x, json y) {
    return json{{"kind", "window"}, {"op", "set_position"}, {"x", x}, {"y", y}};
  };
  app->main->ops.clear();
  // Both ends of the range are themselves accepted, one sent as a JSON integer and the other as a
  // floating point number.
  EXPECT_EQ(send(position(2147483647, -2147483648.0)), "ok null");
  // The cut goes toward zero: -1.9 becomes -1, where rounding down would give -2.
  EXPECT_EQ(send(position(-1.9, 7.5)), "ok null");  // cut to whole pixels
  EXPECT_EQ(app->main->ops,
            (std::vector<std::string>{"position 2147483647,-2147483648", "position -1,7"}));

  // The first two lie one step beyond the limits, at 2147483648 and -2147483649. The error names
  // the argument at fault and whether JSON held it as an integer or as floating point, so both
  // kinds need their own case.
  const std::pair<json, std::string> refused[] = {
      {position(2147483648LL, 0),
       "invalid args `x` for command `set_position`: invalid value: "
       "integer `2147483648`, expected i32"},
      {position(0, -2147483649.0),
       "invalid args `y` for command `set_position`: invalid value: "
       "floating point `-2147483649`, expected i32"},
      {position(1e300, 0),
       "invalid args `x` for command `set_position`: invalid value: "
       "floating point `1e+300`, expected i32"},
      {position(std::nan(""), 0),
       "invalid args `x` for command `set_position`: invalid value: "
       "floating point `nan`, expected i32"},
      {position(0, -INFINITY),
       "invalid args `y` for command `set_position`: invalid value: "
       "floating point `-inf`, expected i32"},
  };
  for (const auto& [message, error] : refused) {
    // If this fails, dump() prints NaN and infinity as null; the expected error tells the cases
    // apart.
    EXPECT_EQ(send(message), "err " + error) << message.dump();
  }
  // The two are the accepted moves from above, as the log was not cleared in between.
  EXPECT_EQ(app->main->ops.size(), 2u);  // nothing more reached the window
}

TEST_F(BridgeTest, RefusesWhatThePolicyDoesNotAllowAndMalformedMessages) {
  EXPECT_EQ(send({{"kind", "window"}, {"op", "set_content_protected"}}),
            "err window operation set_content_protected not allowed");
  EXPECT_EQ(send({{"kind", "window"}, {"op", "print"}}), "err window operation print not allowed");
  // In turn: two values that are no object, a kind that is no string, an unknown kind, an invoke
  // without cmd and a window message without op. They share one error text, unlike the well-formed
  // but forbidden operations above.
  for (const json& m : {json(nullptr), json("x"), json{{"kind", 3}}, json{{"kind", "eval"}},
                        json{{"kind", "invoke"}}, json{{"kind", "window"}}}) {
    EXPECT_EQ(send(m), "err malformed message") << m.dump();
  }
}

}  // namespace
