/*
 * Sends outcome reports to an HTTP server inside the test process and checks the request that
 * arrives, the line logged and the record on disk. The fixture's handler runs on the server's side
 * and stores each request under a mutex; a test triggers a report, then waits on the condition
 * variable for it to arrive. The report target is set globally, so the fixture sets it on
 * construction and clears it on destruction. One test points it at a second server that holds its
 * answer back.
 */
#include "update/download/outcome_report.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "check_fixture.hpp"
#include "support/loopback_server.hpp"
#include "update/install/install_report.hpp"
#include "update/trust/release_verify.hpp"

// Outcome reports against a real server on loopback: one request of the documented form and
// nothing else, from the version that knows the outcome.
namespace velmora::update {
namespace {

using testing::LoopbackServer;
using testing::Scheme;

// What one request to the server carried, besides the connection's own facts.
struct Seen {
  std::string line;
  // Sorted by name, so the header names can be compared with a fixed list whatever order they were
  // sent in.
  std::map<std::string, std::string> headers;
  std::string body;
};

class OutcomeReports : public ::testing::Test {
 protected:
  OutcomeReports() {
    // Registered before start(), so the route table does not change while the server is running.
    server.server().Get(R"(/update/report/.*)",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          Seen seen{req.method + " " + req.target, {}, req.body};
                          // httplib adds the peer's and its own address and port to the headers as
                          // REMOTE_ and LOCAL_ entries; the client never sent them, so they are
                          // left out.
                          for (const auto& [name, value] : req.headers)
                            if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_"))
                              seen.headers[name] = value;
                          {
                            const std::lock_guard lock(mutex);
                            requests.push_back(std::move(seen));
                          }
                          // Notified after the lock is released, so a woken waiter can take the
                          // mutex at once.
                          arrived.notify_all();
                          res.status = 204;
                        });
    server.start();
    set_report_target(server.base_url(), report_client_options());
  }
  // Clears the target while the server member still exists, so no later test in this process
  // reports to a server that is gone.
  ~OutcomeReports() override { set_report_target(std::nullopt, {}); }

  // Running out of time is not an error here: after 10 s it returns whatever has arrived, so
  // callers must check the size before they index. The result is a copy made under the lock.
  std::vector<Seen> wait_for_requests(std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(10), [&] { return requests.size() >= count; });
    return requests;
  }
  std::string log_text() const {
    return std::filesystem::exists(dir.path() / "log") ? testing::slurp(dir.path() / "log") : "";
  }

  testing::TempDir dir{"reports"};
  UpdateLog log{dir.path() / "log"};
  LoopbackServer server{Scheme::http};
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Seen> requests;
};

TEST(OutcomeReport, AddressesAndOutcomes) {
  EXPECT_EQ(report_url("https://u.example", "0.2.0", "0.3.0", Outcome::installed),
            "https://u.example/update/report/0.2.0/0.3.0/installed");
  EXPECT_EQ(report_url("https://u.example", "0.3.0", "0.3.1-beta.1+b7", Outcome::rolled_back),
            "https://u.example/update/report/0.3.0/0.3.1-beta.1+b7/rolled_back");
  // Only characters that could change the address or break it are refused, along with an empty
  // version; the '-', '.' and '+' of "0.3.1-beta.1+b7" above go in as they are.
  for (const std::string_view odd : {"", "0.3.0/../x", "0.3.0?id=1", "0.3 0", "0.3.0#"})
    EXPECT_EQ(report_url("https://u.example", "0.2.0", odd, Outcome::installed), std::nullopt);
  const struct {
    std::string_view message;
    Outcome outcome;
  } cases[] = {
      {kSizeMismatch, Outcome::verify_failed},
      {kDigestMismatch, Outcome::verify_failed},
      {kBadSignature, Outcome::verify_failed},
      {kUnsignedUpdate, Outcome::verify_failed},
      {kOtherVersionSignature, Outcome::verify_failed},
      {kOtherFileSignature, Outcome::verify_failed},
      {"Download: https://x/y: status code 404", Outcome::download_failed},
      {"Download zu groß", Outcome::download_failed},
  };
  // The verification messages are told apart by their text; the two other messages, one of them
  // not even in English, count as a failed download.
  for (const auto& c : cases) EXPECT_EQ(failed_download_outcome(c.message), c.outcome) << c.message;
}

TEST_F(OutcomeReports, OneRequestOfTheDocumentedFormAndNothingElse) {
  report_outcome_now("0.2.0", "0.3.0", Outcome::download_failed, log);
  const auto seen = wait_for_requests(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].line, "GET /update/report/0.2.0/0.3.0/download_failed");
  EXPECT_EQ(seen[0].body, "");
  // The client's usual headers only: no cookie, no id, nothing of the user's.
  std::vector<std::string> names;
  for (const auto& [name, value] : seen[0].headers) names.push_back(name);
  // An exact comparison, so one extra header of any name fails the test.
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Host", "User-Agent"}));
  EXPECT_TRUE(seen[0].headers.at("User-Agent").starts_with("velmora/"))
      << seen[0].headers.at("User-Agent");
  // Read without polling, so report_outcome_now must have written its line before it returns.
  // Comparing up to the newline also rules out a second line.
  EXPECT_EQ(log_text().substr(log_text().find(' ') + 1),
            "report " + server.url("/update/report/0.2.0/0.3.0/download_failed") + ": sent\n");
}

TEST_F(OutcomeReports, ReportsOffSendNothing) {
  set_report_target(std::nullopt, report_client_options());
  report_outcome_now("0.2.0", "0.3.0", Outcome::installed, log);
  EXPECT_TRUE(requests.empty());
  // Neither "sent" nor "dropped" is logged: with no target the report is not even attempted.
  EXPECT_EQ(log_text(), "");
}

// The running version decides which report is possible. For the old version, a rollback counts
// only if the skip list or the tries file names 0.3.0; with neither, the install was merely cut
// off and nothing is sent.
TEST_F(OutcomeReports, TheVersionThatKnowsTheOutcomeReportsItOnce) {
  const struct {
    std::string name;
    std::string local;
    std::string_view record;  // the rollback's record, if any: the skip list or the tries
    std::string_view record_text;
    std::optional<std::string> request;
  } cases[] = {
      {"the new version confirmed", "0.3.0", {}, {}, "GET /update/report/0.2.0/0.3.0/installed"},
      {"the old version after a rollback", "0.2.0", kSkippedVersionsName, "0.3.0\n",
       "GET /update/report/0.2.0/0.3.0/rolled_back"},
      {"the old version after a rollback that offers it again", "0.2.0", kInstallTriesName,
       "0.3.0 held\n", "GET /update/report/0.2.0/0.3.0/rolled_back"},
      {"the old version after an install cut off", "0.2.0", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const std::lock_guard lock(mutex);
      requests.clear();
    }
    // The rows share one folder, so a rollback record left by an earlier row would turn the
    // cut-off install into a rollback.
    std::filesystem::remove(dir.path() / kSkippedVersionsName);
    std::filesystem::remove(dir.path() / kInstallTriesName);
    if (!c.record.empty()) dir.write(std::string(c.record), std::string(c.record_text));
    note_install_for_report(dir.path(), "0.2.0", "0.3.0");
    if (c.local == "0.3.0")
      report_confirmed_install(dir.path(), c.local, log);
    else
      report_rollback(dir.path(), c.local, log);
    // The record is used up even in the row that sends nothing, so an unclear outcome is not
    // looked at again on the next start.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kInstallReportName));
    // Once: a second start finds no record.
    report_confirmed_install(dir.path(), c.local, log);
    report_rollback(dir.path(), c.local, log);
    if (c.request) {
      const auto seen = wait_for_requests(1);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].line, *c.request);
    }
  }
  EXPECT_EQ(requests.size(), 0u);  // the cut-off install's case asked for nothing
}

// The report's thread gives up on a server that never answers; the caller never waits for it.
TEST_F(OutcomeReports, ASilentServerCostsTheCallerNothing) {
  std::mutex held_mutex;
  std::condition_variable held_changed;
  bool asked = false, release = false;
  // Declared after the mutex, the condition variable and the flags its handler captures by
  // reference, so it is destroyed before them.
  LoopbackServer silent{Scheme::http};
  silent.server().Get(R"(/update/report/.*)", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(held_mutex);
    asked = true;
    held_changed.notify_all();
    // Waiting releases held_mutex, which lets the test read asked in the meantime. The 30 s limit
    // is well beyond the client's own bound, so the client gives up first.
    held_changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    res.status = 204;
  });
  silent.start();
  set_report_target(silent.base_url(), report_client_options());
  send_outcome_report("0.2.0", "0.3.0", Outcome::installed, log);
  // Returned while the server holds the request (or before it has even come).
  {
    std::unique_lock lock(held_mutex);
    // The predicate is tested before sleeping, so a request that came before this line is not
    // missed.
    held_changed.wait_for(lock, std::chrono::seconds(10), [&] { return asked; });
    EXPECT_TRUE(asked);
  }
  // The 5 s bound ends the request; the log says it was dropped.
  for (int i = 0; i < 300 && log_text().find("dropped") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The loop above allows 300 × 50 ms = 15 s for this line, three times the bound on the request,
  // so a slow machine does not fail the test.
  EXPECT_NE(log_text().find("report " + silent.url("/update/report/0.2.0/0.3.0/installed") +
                            " dropped: "),
            std::string::npos)
      << log_text();
  {
    const std::lock_guard lock(held_mutex);
    // Lets the handler return at once instead of sitting out the rest of its 30 s when the server
    // is torn down.
    release = true;
  }
  held_changed.notify_all();
}

}  // namespace
}  // namespace velmora::update
