/*
 * Sends commands by name with JSON arguments through dispatch_command and compares the replies as
 * exact text, error messages included. A fake app stands in for the host and holds the update
 * state, which the commands look up there. The tests keep a pointer to the same state, so they can
 * prepare it, break its locks or read what a command stored. Window effects are seen in the
 * operations the fake main window records.
 */
#include <gtest/gtest.h>

#include "shell/dispatch.hpp"
#include "support/fake_host.hpp"
#include "update/update_state.hpp"

using nlohmann::json;
using velmora::testing::call;
using velmora::testing::FakeApp;

namespace {

struct DispatchTest : ::testing::Test {
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<velmora::update::UpdateState> state =
      std::make_shared<velmora::update::UpdateState>();
  // The state has to be registered before the first command, and it is the shared object itself,
  // so changes are visible from both sides.
  void SetUp() override { app->state().manage(state); }

  // Folds success and failure into one string, so a table row can expect either; the prefix keeps
  // an error from passing as a result.
  std::string reply(const std::string& name, json args = json::object()) {
    auto r = call(velmora::shell::dispatch_command, app, name, std::move(args));
    return r ? "ok " + *r : "err " + r.error();
  }
};

TEST_F(DispatchTest, RepliesOfTheCommandTable) {
  struct Case {
    std::string name;
    json args;
    std::string expected;
  };
  // The rows run in order on one app. The mark_downloaded rows all fail and store nothing, which
  // is why the later apply_update with valid arguments still finds no file. That row also shows
  // that an unknown argument is ignored.
  const Case cases[] = {
      {"get_boot_state", json::object(),
       R"(ok {"mode":"splash","version":"0.2.0","manifest":null})"},
      {"start_download", json::object(), "err Kein Update ausstehend"},
      {"mark_downloaded", json::object(),
       "err invalid args `tmpPath` for command `mark_downloaded`: command mark_downloaded missing "
       "required key tmpPath"},
      {"mark_downloaded",
       {{"tmpPath", 5}},
       "err invalid args `tmpPath` for command `mark_downloaded`: invalid type: integer `5`, "
       "expected a string"},
      {"mark_downloaded",
       {{"tmpPath", nullptr}},
       "err invalid args `tmpPath` for command `mark_downloaded`: invalid type: null, expected a "
       "string"},
      {"apply_update",
       {{"hideNotes", "yes"}},
       "err invalid args `hideNotes` for command `apply_update`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"apply_update",
       {{"hideNotes", json::array()}},
       "err invalid args `hideNotes` for command `apply_update`: invalid type: sequence, expected "
       "a boolean"},
      {"apply_update", json::object(),
       "err invalid args `hideNotes` for command `apply_update`: command apply_update missing "
       "required key hideNotes"},
      {"apply_update", {{"hideNotes", false}, {"extra", 1}}, "err Keine Update-Datei"},
      {"splash_done", json::object(), "ok null"},
      {"skip_update_to_main", json::object(), "ok null"},
      {"prepare_update_window", json::object(), "ok null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply(c.name, c.args), c.expected) << c.name << " " << c.args.dump();
  }
  // Only an installer that has started ends the process.
  EXPECT_TRUE(app->exit_requests.empty());
}

TEST_F(DispatchTest, UnknownNamesAreNotHandled) {
  for (const char* name :
       {"splash_Done", "Splash_done", "SPLASH_DONE", "get_boot_state ", "", "check_now"}) {
    // Starts as true so that the test fails if the dispatcher leaves the flag untouched. Names
    // must match exactly, in case and without trailing blanks.
    bool handled = true;
    auto r = call(velmora::shell::dispatch_command, app, name, json::object(), &handled);
    EXPECT_FALSE(handled) << name;
    EXPECT_FALSE(r.has_value()) << name;  // and it sent no reply of its own
    EXPECT_EQ(r.error(), "<no reply>");
  }
}

TEST_F(DispatchTest, MarkDownloadedKeepsTheLatestPath) {
  EXPECT_EQ(reply("mark_downloaded", {{"tmpPath", "/a"}}), "ok null");
  EXPECT_EQ(reply("mark_downloaded", {{"tmpPath", "/b"}}), "ok null");
  // The star unwraps the result of copy(), which can fail on a broken lock; what is compared is
  // the optional path inside.
  EXPECT_EQ(*state->downloaded.copy(), std::optional<std::filesystem::path>("/b"));
  // An ill-typed call changes nothing.
  EXPECT_NE(reply("mark_downloaded", {{"tmpPath", true}}).substr(0, 3), "ok ");
  EXPECT_EQ(*state->downloaded.copy(), std::optional<std::filesystem::path>("/b"));
}

TEST_F(DispatchTest, BootStateWithAPendingManifestIsStable) {
  // Uses its own state and app, so the fixture's state stays without a pending update.
  auto pending = std::make_shared<velmora::update::UpdateState>();
  (void)pending->pending.with([](auto& slot) {
    slot = velmora::update::UpdateManifest{"1.4.0", "2026-12-01", {"A", "B"}, "https://x/y"};
  });
  auto other = std::make_shared<FakeApp>();
  other->state().manage(pending);
  const std::string expected =
      R"({"mode":"update","version":"0.2.0","manifest":{"version":"1.4.0","date":"2026-12-01","notes":["A","B"],"download_url":"https://x/y"}})";
  // Asking twice shows that reading the boot state does not use up the pending manifest. The text
  // comparison also fixes the order of the keys.
  for (int i = 0; i < 2; ++i) {
    auto r = call(velmora::shell::dispatch_command, other, "get_boot_state");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, expected);
  }
}

TEST_F(DispatchTest, BrokenLocksReport) {
  // A holder that failed inside leaves the lock broken.
  EXPECT_THROW((void)state->pending.with([](auto&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // The lambda names int as its return type because its body only throws. Each lock is broken
  // separately, as pending and downloaded are guarded on their own.
  EXPECT_THROW((void)state->downloaded.with([](auto&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // The boot state is the exception: it answers as if no update were pending, so the page can
  // still start, while the other three commands report the lock.
  EXPECT_EQ(reply("get_boot_state"), R"(ok {"mode":"splash","version":"0.2.0","manifest":null})");
  EXPECT_EQ(reply("start_download"), "err poisoned lock: another task failed inside");
  EXPECT_EQ(reply("mark_downloaded", {{"tmpPath", "/a"}}),
            "err poisoned lock: another task failed inside");
  EXPECT_EQ(reply("apply_update", {{"hideNotes", false}}),
            "err poisoned lock: another task failed inside");
}

TEST_F(DispatchTest, StageCommandsWithoutMainWindow) {
  // The app now has no main window to hand out, and each stage command must say so instead of
  // replying with success.
  app->has_main = false;
  for (const char* name : {"splash_done", "skip_update_to_main", "prepare_update_window"}) {
    EXPECT_EQ(reply(name), "err main window missing") << name;
  }
}

TEST_F(DispatchTest, SplashDoneAndSkipGiveTheSameWindow) {
  EXPECT_EQ(reply("splash_done"), "ok null");
  // This must be a copy, since the recorded list is cleared on the next line.
  const auto after_splash = app->main->ops;
  app->main->ops.clear();
  EXPECT_EQ(reply("skip_update_to_main"), "ok null");
  EXPECT_EQ(app->main->ops, after_splash);
  app->main->ops.clear();
  EXPECT_EQ(reply("splash_done"), "ok null");  // twice: the switch runs again
  EXPECT_EQ(app->main->ops, after_splash);
}

}  // namespace
