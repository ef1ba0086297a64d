#include "download_fixture.hpp"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <cstring>

namespace velmora::update {
namespace {

using namespace std::chrono_literals;
using testing::Event;
using testing::FakeApp;

TEST_F(DownloadTest, AnnouncedLengthStreamsIntoTheFileAndEndsReady) {
  serve(http, "/v", [](auto& res) { testing::set_generated_body(res, 100000, 'x'); });
  http.start();
  const auto events = download(http.url("/v"));

  const auto progress = progress_of(events);
  ASSERT_GE(progress.size(), 2u);
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i].total, 100000u);
    EXPECT_GT(progress[i].loaded, previous);
    EXPECT_EQ(progress[i].pct, progress[i].loaded * 100 / 100000);
    previous = progress[i].loaded;
  }
  EXPECT_EQ(events.at(events.size() - 2).payload, R"({"pct":100,"loaded":100000,"total":100000})");
  EXPECT_EQ(events.back().name, "update-ready");
  EXPECT_EQ(events.back().payload, ready_text(http.url("/v")));
  EXPECT_EQ(slurp(tmp_path), std::string(100000, 'x'));
  // Staged privately and renamed: nothing else is left, and no one else could open it first.
  EXPECT_TRUE(staged_files().empty());
  EXPECT_EQ(fs::status(tmp_path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DownloadTest, WithoutALengthProgressStepsByTwoUpToNinety) {
  const std::size_t size = 2 * 1024 * 1024;  // at least 64 reads of one buffer
  serve(http, "/close", [&](auto& res) {
    res.set_content_provider(
        "application/octet-stream", [size](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= size) {
            sink.done();
            return true;
          }
          const std::string piece(std::min<std::size_t>(size - offset, 50000), 'c');
          return sink.write(piece.data(), piece.size());
        });
  });
  serve(http, "/chunked", [&](auto& res) {
    testing::set_chunked_body(res, std::vector<std::string>(64, std::string(size / 64, 'c')));
  });
  http.start();

  for (const char* path : {"/close", "/chunked"}) {
    SCOPED_TRACE(path);
    app = std::make_shared<FakeApp>();
    const auto events = download(http.url(path));
    const auto progress = progress_of(events);
    ASSERT_GE(progress.size(), 46u);
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
      EXPECT_EQ(progress[i].total, 0u);
      EXPECT_EQ(progress[i].pct, std::min<std::uint64_t>(2 * (i + 1), 90)) << i;
    }
    EXPECT_EQ(events.at(events.size() - 2).payload,
              fmt::format(R"({{"pct":100,"loaded":{},"total":{}}})", size, size));
    EXPECT_EQ(events.back().name, "update-ready");
    EXPECT_EQ(fs::file_size(tmp_path), size);
  }
}

TEST_F(DownloadTest, TheSmallestAcceptedFileIs1024Bytes) {
  serve(http, "/1023", [](auto& res) { res.set_content(std::string(1023, 'a'), "x/y"); });
  serve(http, "/1024", [](auto& res) { res.set_content(std::string(1024, 'a'), "x/y"); });
  http.start();

  // The loop's last event is followed by the error, not by a final event.
  auto events = download(http.url("/1023"));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.at(events.size() - 2).payload, R"({"pct":100,"loaded":1023,"total":1023})");
  EXPECT_EQ(progress_of(events).size(), events.size() - 1);
  EXPECT_EQ(events.back().name, "update-error");
  EXPECT_EQ(events.back().payload, R"("Download zu klein")");
  EXPECT_FALSE(fs::exists(tmp_path));

  app = std::make_shared<FakeApp>();
  events = download(http.url("/1024"));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.at(events.size() - 2).payload, R"({"pct":100,"loaded":1024,"total":1024})");
  EXPECT_EQ(events.back().payload, ready_text(http.url("/1024")));
  EXPECT_EQ(fs::file_size(tmp_path), 1024u);
}

TEST_F(DownloadTest, ABodyShorterThanAnnouncedIsAReadErrorAndLeavesNoFile) {
  serve(http, "/short", [](auto& res) { testing::set_short_body(res, 200000, 50000); });
  http.start();
  const auto events = download(http.url("/short"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "update-error");
  const auto message = nlohmann::json::parse(events.back().payload).get<std::string>();
  EXPECT_TRUE(message.starts_with("Lesen: ")) << message;
  EXPECT_GT(message.size(), 7u);
  for (const auto& e : events) EXPECT_NE(e.name, "update-ready");
  EXPECT_FALSE(fs::exists(tmp_path));
}

TEST_F(DownloadTest, AWriteErrorLeavesNoFile) {
  serve(http, "/v", [](auto& res) { testing::set_generated_body(res, 300000); });
  http.start();
  // Files of this process may not grow past 64 KiB for the duration of the download: the write
  // that crosses it fails with EFBIG (the signal it would raise is ignored).
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto events = download(http.url("/v"));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "update-error");
  EXPECT_EQ(events.back().payload, R"x("Schreiben: File too large (os error 27)")x");
  for (const auto& p : progress_of(events)) EXPECT_LE(p.loaded, 64u * 1024);
  EXPECT_FALSE(fs::exists(tmp_path));
}

TEST_F(DownloadTest, AStalledBodyTimesOutOnTheWorkerThread) {
  settings.client.read_timeout = 1s;
  serve(http, "/stall", [&](auto& res) { testing::set_stalled_body(res, http, 200000, 50000); });
  http.start();
  ASSERT_TRUE(start(http.url("/stall"), app).has_value());
  // The first 50000 bytes are in; the worker now waits for more.
  ASSERT_TRUE(app->wait_for_event({"update-progress"}, 30s));
  const auto names = thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "velmora-update"), names.end());
  // Meanwhile the bytes are only under a private name; the public one comes with the last byte.
  EXPECT_FALSE(fs::exists(tmp_path));
  ASSERT_EQ(staged_files().size(), 1u);
  EXPECT_GT(fs::file_size(staged_files()[0]), 0u);

  wait_until_done();
  const auto events = app->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "update-error");
  const auto message = nlohmann::json::parse(events.back().payload).get<std::string>();
  EXPECT_TRUE(message.starts_with("Lesen: ")) << message;
  EXPECT_NE(message.find("timed out"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(tmp_path));
  EXPECT_TRUE(staged_files().empty());
  http.stop();
}

TEST_F(DownloadTest, FailedRequestsNameTheLastCandidate) {
  serve(https, "/missing", [](auto& res) { res.status = 404; });
  https.add_redirect_chain("/r", "/missing");
  serve(http, "/missing", [](auto& res) { res.status = 404; });
  http.start();
  https.start();

  struct Case {
    std::string url;
    std::function<bool(const std::string&)> message_ok;
    int hits;
  };
  const Case cases[] = {
      {https.url("/missing"),
       [&](const std::string& m) {
         return m == fmt::format("Download: {}: status code 404", https.url("/missing"));
       },
       1},
      {https.url("/r/1"),
       [&](const std::string& m) {
         return m == fmt::format("Download: {}: status code 404 (redirected from {})",
                                 https.url("/missing"), https.url("/r/1"));
       },
       1},
      // The http attempt gets its 404, then https is tried on the same port and fails its
      // handshake: the message is that last failure's.
      {http.url("/missing"),
       [](const std::string& m) {
         return m.starts_with("Download: ") && m.find("status code") == std::string::npos;
       },
       1},
      // No way down from https to http: the plain server never sees a request.
      {fmt::format("https://127.0.0.1:{}/missing", http.port()),
       [](const std::string& m) {
         return m.starts_with("Download: ") && m.find("status code") == std::string::npos;
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    app = std::make_shared<FakeApp>();
    hits = 0;
    std::ofstream(tmp_path) << "old download";
    const auto events = download(c.url);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "update-error");
    const auto message = nlohmann::json::parse(events[0].payload).get<std::string>();
    EXPECT_TRUE(c.message_ok(message)) << message;
    EXPECT_EQ(hits, c.hits);
    EXPECT_FALSE(fs::exists(tmp_path));  // deleted before the request
  }
}

TEST_F(DownloadTest, RedirectsAndHttpsReachTheFile) {
  serve(http, "/file", [](auto& res) { testing::set_generated_body(res, 5000, 'r'); });
  http.add_redirect_chain("/r", "/file");
  serve(https, "/file", [](auto& res) { testing::set_generated_body(res, 6000, 's'); });
  http.start();
  https.start();
  const std::pair<std::string, std::string> cases[] = {
      {http.url("/r/4"), std::string(5000, 'r')},
      {https.url("/file"), std::string(6000, 's')},
  };
  for (const auto& [url, body] : cases) {
    SCOPED_TRACE(url);
    app = std::make_shared<FakeApp>();
    const auto events = download(url);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().payload, ready_text(url));
    EXPECT_EQ(slurp(tmp_path), body);
  }
}

TEST_F(DownloadTest, AFileThatCannotBeCreatedOrNamed) {
  serve(http, "/v", [](auto& res) { testing::set_generated_body(res, 5000); });
  http.start();
  const fs::path missing = dir / "missing";
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { settings.current_exe = [&]() -> Result<fs::path> { return missing / "velmora"; }; },
       "Temp-Datei: No such file or directory (os error 2)"},
      // A directory in the way of the public name fails the rename at the end.
      {[&] { fs::create_directory(tmp_path); }, "Schreiben: Is a directory (os error 21)"},
  };
  for (const auto& [arrange, message] : cases) {
    SCOPED_TRACE(message);
    app = std::make_shared<FakeApp>();
    arrange();
    const auto events = download(http.url("/v"));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "update-error");
    EXPECT_EQ(events.back().payload, nlohmann::json(message).dump());
    EXPECT_TRUE(staged_files().empty());
    settings.current_exe = [this]() -> Result<fs::path> { return dir / "velmora"; };
  }
}

TEST_F(DownloadTest, ABodyLargerThanAllowedStopsAndLeavesNoFile) {
  serve(http, "/6000", [](auto& res) { testing::set_generated_body(res, 6000); });
  serve(http, "/endless", [](auto& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](std::size_t, httplib::DataSink& sink) {
                                       const std::string piece(32768, 'e');
                                       return sink.write(piece.data(), piece.size());
                                     });
  });
  // Announces more than 512 MiB; the worker must not wait for any of it.
  serve(http, "/huge",
        [](auto& res) { testing::set_short_body(res, std::size_t{600} * 1024 * 1024, 1000); });
  http.start();

  struct Case {
    std::string path;
    std::optional<std::uint64_t> size;
    std::string last_event;
  };
  const Case cases[] = {
      {"/6000", 5999, R"("Download zu groß")"},
      {"/endless", 100000, R"("Download zu groß")"},
      {"/huge", std::nullopt, R"("Download zu groß")"},
      {"/6000", 6000, ready_text(http.url("/6000"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    app = std::make_shared<FakeApp>();
    UpdateManifest manifest = kManifest;
    manifest.download_url = http.url(c.path);
    manifest.size = c.size;
    ASSERT_TRUE(state.pending.with([&](auto& slot) { slot = manifest; }));
    ASSERT_TRUE(start_download(app, state, settings).has_value());
    wait_until_done();
    const auto events = app->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().payload, c.last_event);
    // Nothing beyond the limit was ever written.
    if (c.size) {
      for (const auto& p : progress_of(events)) EXPECT_LE(p.loaded, *c.size);
    }
    EXPECT_EQ(fs::exists(tmp_path), c.last_event != R"("Download zu groß")");
    EXPECT_TRUE(staged_files().empty());
  }
}

// A file system a few pages large, mounted for one test and always unmounted again.
class SmallDisk {
 public:
  SmallDisk(const fs::path& where, const std::string& size) : path_(where) {
    fs::create_directories(path_);
    const std::string options = "size=" + size;
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path path_;
  bool mounted_ = false;
};

TEST_F(DownloadTest, AFullDiskIsAWriteErrorAndLeavesNothing) {
  serve(http, "/v", [](auto& res) { testing::set_generated_body(res, 1000000); });
  http.start();
  const fs::path disk = dir / "disk";
  SmallDisk small(disk, "256k");
  ASSERT_TRUE(small.mounted()) << "mounting a tmpfs needs root: " << std::strerror(errno);
  settings.current_exe = [&]() -> Result<fs::path> { return disk / "velmora"; };
  const auto events = download(http.url("/v"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().payload, R"x("Schreiben: No space left on device (os error 28)")x");
  EXPECT_TRUE(fs::is_empty(disk));
}

TEST_F(DownloadTest, TheExecutablesDirectoryMustBeKnownAndText) {
  serve(http, "/v", [](auto& res) { testing::set_generated_body(res, 5000); });
  http.start();
  const fs::path odd = dir / "caf\xE9";  // Latin-1, not UTF-8
  fs::create_directory(odd);
  std::ofstream(odd / "velmora_update") << "old";
  std::ofstream(tmp_path) << "old";

  struct Case {
    std::function<Result<fs::path>()> exe;
    std::string message;
    fs::path old_file;
    bool old_file_stays;
  };
  const Case cases[] = {
      {[]() -> Result<fs::path> { return fail("Permission denied (os error 13)"); },
       "Permission denied (os error 13)", tmp_path, true},
      {[]() -> Result<fs::path> { return fs::path("velmora"); }, "exe dir fehlt", tmp_path, true},
      {[&]() -> Result<fs::path> { return odd / "velmora"; },
       fmt::format("Temp-Datei: Pfad ist kein gültiger Text: {}/caf\uFFFD/velmora_update",
                   dir.string()),
       odd / "velmora_update", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    app = std::make_shared<FakeApp>();
    settings.current_exe = c.exe;
    const auto events = download(http.url("/v"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "update-error");
    EXPECT_EQ(events[0].payload, nlohmann::json(c.message).dump());
    EXPECT_EQ(fs::exists(c.old_file), c.old_file_stays);
  }
  EXPECT_EQ(hits, 0);  // nothing was fetched
}

TEST_F(DownloadTest, ASecondStartWhileRunningStartsNoSecondWorker) {
  serve(http, "/stall", [&](auto& res) { testing::set_stalled_body(res, http, 200000, 50000); });
  http.start();
  ASSERT_TRUE(start(http.url("/stall"), app).has_value());
  ASSERT_TRUE(app->wait_for_event({"update-progress"}, 30s));
  EXPECT_TRUE(start(http.url("/stall"), app).has_value());  // replies null, starts nothing
  http.stop();  // releases the stalled body: the one worker fails its read
  wait_until_done();
  EXPECT_EQ(hits, 1);
  const auto terminal = [&] {
    return std::ranges::count_if(app->events(), [](const Event& e) {
      return e.name == "update-error" || e.name == "update-ready";
    });
  };
  EXPECT_EQ(terminal(), 1);

  // Once it has ended, a new start runs a new worker (which finds the server gone).
  ASSERT_TRUE(start(http.url("/stall"), app).has_value());
  wait_until_done();
  EXPECT_EQ(terminal(), 2);
  EXPECT_EQ(hits, 1);
}

TEST_F(DownloadTest, NothingPendingSendsNoEvent) {
  const auto result = start_download(app, state, settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Kein Update ausstehend");
  EXPECT_FALSE(state.download_running->load());
  EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace velmora::update
