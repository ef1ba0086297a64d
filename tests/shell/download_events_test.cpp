#include <gtest/gtest.h>

#include <fmt/format.h>
#include <filesystem>
#include <mutex>

#include "shell/download_events.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "update/download/download.hpp"

// A real download as the page receives it: its last two events byte for byte, and its pauses,
// measured loosely: only lower bounds that a slow machine cannot break, and for the absence of a
// pause a majority rather than every gap.
namespace velmora::shell {
namespace {

using update::UpdateManifest;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct TimedEvent {
  std::string name;
  std::string payload;
  Clock::time_point at;
};

// A host that notes when each event arrives.
class TimedApp final : public host::App {
 public:
  std::shared_ptr<host::Window> window(std::string_view) override { return nullptr; }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload), Clock::now()});
  }
  void post(std::function<void(host::App&)>) override {}  // no UI thread here: dropped
  host::StateStore& state() override { return state_; }
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }
  void request_exit(int) override {}

  std::vector<TimedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  host::StateStore state_;
  mutable std::mutex mutex_;
  std::vector<TimedEvent> events_;
};

struct DownloadTiming : ::testing::Test {
  testing::TempDir tmp{"timing"};
  fs::path dir = tmp.path();
  testing::LoopbackServer http;
  update::UpdateState state;
  update::DownloadSettings settings;

  void SetUp() override {
    settings.current_exe = [this]() -> Result<fs::path> { return dir / "velmora"; };
    settings.public_keys = {};  // unsigned: the timing is what counts here
    for (const std::size_t size : {3000000u, 9000000u}) {
      http.server().Get(fmt::format("/{}", size), [size](const auto&, httplib::Response& res) {
        testing::set_generated_body(res, size);
      });
    }
    http.start();
  }

  // The events of one download of `size` bytes; the last two are the final progress and ready.
  std::vector<TimedEvent> download(std::size_t size) {
    auto app = std::make_shared<TimedApp>();
    EXPECT_TRUE(state.pending.with([&](auto& slot) {
      slot = UpdateManifest{"1.4.0", "", {}, http.url(fmt::format("/{}", size))};
    }));
    EXPECT_TRUE(update::start_download(std::make_shared<PageDownloadEvents>(app), state, settings)
                    .has_value());
    state.download_running->wait(true);
    auto events = app->events();
    EXPECT_GE(events.size(), 3u);
    if (events.size() >= 2) {
      EXPECT_EQ(events.back().name, "update-ready");
      EXPECT_EQ(events.back().payload,
                fmt::format(R"({{"manifest":{{"date":"","download_url":"{}","notes":[],)"
                            R"("version":"1.4.0"}},"tmpPath":"{}"}})",
                            http.url(fmt::format("/{}", size)), (dir / "velmora_update").string()));
      EXPECT_EQ(events[events.size() - 2].name, "update-progress");
      EXPECT_EQ(events[events.size() - 2].payload,
                fmt::format(R"({{"pct":100,"loaded":{},"total":{}}})", size, size));
    }
    return events;
  }

  // Gaps between consecutive progress events of the transfer loop.
  static std::vector<Clock::duration> loop_gaps(const std::vector<TimedEvent>& events) {
    std::vector<Clock::duration> gaps;
    for (std::size_t i = 1; i + 2 < events.size(); ++i)
      gaps.push_back(events[i].at - events[i - 1].at);
    return gaps;
  }
};

TEST_F(DownloadTiming, SmallFilesPauseAfterEveryProgressEvent) {
  const auto events = download(3000000);
  const auto gaps = loop_gaps(events);
  ASSERT_GE(gaps.size(), 50u);  // one event per percent
  for (const auto gap : gaps) EXPECT_GE(gap, 18ms);
}

TEST_F(DownloadTiming, LargeFilesDoNotPause) {
  const auto events = download(9000000);
  const auto gaps = loop_gaps(events);
  ASSERT_GE(gaps.size(), 50u);
  const auto quick = std::ranges::count_if(gaps, [](auto gap) { return gap < 18ms; });
  EXPECT_GT(quick, static_cast<long>(gaps.size()) / 2) << quick << " of " << gaps.size();
}

TEST_F(DownloadTiming, ReadyFollowsTheFinalProgressAfterAPause) {
  const auto events = download(3000000);
  ASSERT_GE(events.size(), 2u);
  const auto pause = events.back().at - events[events.size() - 2].at;
  EXPECT_GE(pause, 900ms);
  EXPECT_LT(pause, 5s);
}

}  // namespace
}  // namespace velmora::shell
