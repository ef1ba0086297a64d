#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "check/check_fixture.hpp"
#include "shell/page_json.hpp"
#include "shell/setup.hpp"
#include "support/fake_host.hpp"
#include "support/loopback_server.hpp"
#include "update/check/boot_state.hpp"
#include "update/version_info.hpp"

// The setup step around the start-up check: the check on a worker, then on the UI thread (here:
// the test's thread, when it runs what was posted) the start stage, UpdateState for the commands,
// and the report.
namespace velmora::shell {
namespace {

using Lines = std::vector<std::string>;
using update::UPDATE_BASE_URL;

class SetupStep : public ::testing::Test {
 protected:
  void SetUp() override {
    app->resources = dir.bin();
    dir.options.client.extra_ca_pem.push_back(testing::default_identity()->ca_pem());
    dir.point_at("http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/m");
  }
  testing::LauncherDir dir;
  std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>();
  testing::LoopbackServer server{testing::Scheme::https};
};

struct SetupRun {
  std::atomic<int> reports{0};
  host::SetupDone done() {
    return [this](const Status& status) {
      EXPECT_TRUE(status);
      ++reports;
    };
  }
};

TEST_F(SetupStep, SetsTheStageAndRegistersTheOutcome) {
  dir.write_manifest(R"({"version":"1.4.0","notes":["a"]})");
  SetupRun run;
  setup_step(app, run.done(), dir.options);
  ASSERT_EQ(app->run_posted(std::chrono::seconds(20)), 1u);
  EXPECT_EQ(run.reports, 1);
  const auto& ops = app->main->ops;
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.front(), "title Velmora Update");
  EXPECT_NE(std::find(ops.begin(), ops.end(), "logical 960x640"), ops.end());

  const auto state = app->state().get<update::UpdateState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->assets_dir, dir.bin());
  const std::string boot = boot_state_json(update::get_boot_state(*state));
  EXPECT_EQ(boot, R"({"mode":"update","version":"0.2.0","manifest":{"version":"1.4.0","date":"",)"
                  R"("notes":["a"],"download_url":")" +
                      std::string(UPDATE_BASE_URL) + R"(/version/1.4.0/velmora"}})");
  EXPECT_EQ(boot_state_json(update::get_boot_state(*state)),
            boot);  // asked twice, answered the same
}

TEST_F(SetupStep, WithoutUpdateLeavesTheSplashStage) {
  dir.write_config(R"({"enabled": false})");
  app->has_main = false;  // no window: the stage is skipped, the state still registered
  SetupRun run;
  setup_step(app, run.done(), dir.options);
  ASSERT_EQ(app->run_posted(std::chrono::seconds(20)), 1u);
  EXPECT_EQ(run.reports, 1);
  EXPECT_TRUE(app->main->ops.empty());
  const auto state = app->state().get<update::UpdateState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(boot_state_json(update::get_boot_state(*state)),
            R"({"mode":"splash","version":"0.2.0","manifest":null})");
}

// The setup step hands the check to a worker and returns: while the server holds its answer,
// nothing is staged or registered and the host is not told to serve the page; once it answers,
// one task on the UI thread does both and then reports.
TEST_F(SetupStep, ReturnsWhileTheServerHoldsItsAnswer) {
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool answer = false;
  server.server().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    asked = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return answer; });
    res.set_content(R"({"version":"0.2.0"})", "application/json");
  });
  server.server().Get("/held.minisig", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(testing::ManifestSigner::instance().sign(R"({"version":"0.2.0"})"),
                    "text/plain");
  });
  server.start();
  dir.point_at(server.url("/held"));
  std::atomic<int> reports{0};

  setup_step(
      app, [&](const Status&) { ++reports; }, dir.options);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return asked; }));
  }
  EXPECT_EQ(app->run_posted(std::chrono::milliseconds(0)), 0u);
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(app->state().get<update::UpdateState>(), nullptr);
  EXPECT_TRUE(app->main->ops.empty());
  {
    std::lock_guard lock(mutex);
    answer = true;
  }
  changed.notify_all();

  ASSERT_EQ(app->run_posted(std::chrono::seconds(20)), 1u);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(app->main->ops.front(), "title Velmora");
  const auto state = app->state().get<update::UpdateState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(boot_state_json(update::get_boot_state(*state)),
            R"({"mode":"splash","version":"0.2.0","manifest":null})");
  EXPECT_EQ(dir.messages(),
            (Lines{dir.check_line(), "manifest_url=" + server.url("/held"), testing::kNoProxyLine,
                   "GET " + server.url("/held"), R"(body_len=19 head="{\"version\":\"0.2.0\"}")",
                   "up to date remote=0.2.0"}));
}

}  // namespace
}  // namespace velmora::shell
