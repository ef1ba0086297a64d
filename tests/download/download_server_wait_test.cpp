// A server that answers 429 or 503 with "Retry-After" during the download: the worker waits as
// long as it asks, within the download's time bound, and asks again as one of its resumptions.
#include <chrono>
#include <mutex>

#include "download/download_fixture.hpp"

namespace velmora::update {
namespace {

using Clock = std::chrono::steady_clock;

struct ServerWaitTest : DownloadTest {
  const std::string file = std::string(4096, 'w');
  int busy_answers = 0;  // how many requests get the busy answer before the file
  int status = 503;
  std::string retry_after;
  std::mutex mutex;
  std::vector<Clock::time_point> asked;
  std::vector<std::string> logged;

  void SetUp() override {
    DownloadTest::SetUp();
    settings.log = [this](std::string_view line) {
      const std::lock_guard lock(mutex);
      logged.emplace_back(line);
    };
    http.server().Get("/f", [this](const httplib::Request&, httplib::Response& res) {
      const std::lock_guard lock(mutex);
      asked.push_back(Clock::now());
      if (static_cast<int>(asked.size()) <= busy_answers) {
        res.status = status;
        res.set_header("Retry-After", retry_after);
        return;
      }
      res.set_content(file, "application/octet-stream");
    });
    http.start();
  }
  void TearDown() override { http.stop(); }
};

TEST_F(ServerWaitTest, WaitsAsLongAsTheServerAsksAndGoesOn) {
  const struct {
    int status;
    std::string retry_after;
    std::chrono::milliseconds at_least;
  } cases[] = {{503, "2", 2000ms}, {429, "1", 1000ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    busy_answers = 1;
    status = c.status;
    retry_after = c.retry_after;
    asked.clear();
    logged.clear();
    const auto reports = download(http.url("/f"));
    expect_ready(reports, http.url("/f"), file.size());
    EXPECT_EQ(slurp(verified_download), file);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_GE(asked[1] - asked[0], c.at_least);  // not the 50 ms of the scheduled pause
    EXPECT_EQ(logged,
              (std::vector<std::string>{
                  "proxy for the download: no proxy (no proxy variable set)",
                  "server asks to wait " + c.retry_after + " s before the download goes on"}));
  }
}

TEST_F(ServerWaitTest, EachWaitIsOneOfTheResumptionsAndNoneOutlastsTheTimeBound) {
  settings.overall_base = 5s;
  settings.overall_rate = std::uint64_t{1} << 40;  // the bound is the base alone
  const std::string busy = http.url("/f") + ": status code 503";
  const struct {
    std::string retry_after;
    std::string error;
    std::size_t requests;
  } cases[] = {
      {"0", "Download: " + busy + " (nach 3 Wiederaufnahmen aufgegeben)", 4},
      {"3600", "Download dauert zu lange: nach 5 s abgebrochen", 1},
      {"Fri, 31 Dec 9999 23:59:59 GMT", "Download dauert zu lange: nach 5 s abgebrochen", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry_after);
    busy_answers = 100;
    retry_after = c.retry_after;
    asked.clear();
    const auto started = Clock::now();
    const auto reports = download(http.url("/f"));
    EXPECT_EQ(last_error(reports), c.error);
    EXPECT_EQ(asked.size(), c.requests);
    EXPECT_LT(Clock::now() - started, 3s);  // a wait beyond the bound is never begun
    EXPECT_FALSE(fs::exists(verified_download));
  }
}

}  // namespace
}  // namespace velmora::update
