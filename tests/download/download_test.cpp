/*
 * Runs the download worker against local HTTP and HTTPS servers and checks what it leaves behind:
 * the sequence of reports, the number of requests in `hits`, and the files on disk. Bytes go into
 * a private staged file beside the executable, which is renamed to `verified_download` at the end,
 * so a failed download must leave neither. Handlers are registered before a server starts, and
 * settings are changed before the download they are meant for. Tests that look at a running worker
 * use `start`, `wait_for` and `wait_until_done` in place of `download`.
 */
#include "download_fixture.hpp"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <cstring>

#include "update/download/digest_pipeline.hpp"

namespace velmora::update {
namespace {

using namespace std::chrono_literals;

TEST_F(DownloadTest, AnnouncedLengthStreamsIntoTheFileAndEndsReady) {
  serve(http, "/v", [](auto& res) { testing::set_generated_body(res, 100000, 'x'); });
  http.start();
  const auto reports = download(http.url("/v"));

  const auto progress = progress_of(reports);
  ASSERT_GE(progress.size(), 2u);
  // Starting from 0 with a strict comparison also rules out a report made before any byte is in.
  std::uint64_t previous = 0;
  for (const auto& p : progress) {
    EXPECT_EQ(p.total, 100000u);
    EXPECT_GT(p.loaded, previous);
    // Whole percent, rounded down: 16384 of 100000 bytes is 16.
    EXPECT_EQ(p.pct, p.loaded * 100 / 100000);
    previous = p.loaded;
  }
  EXPECT_EQ(progress.back().loaded, 100000u);
  expect_ready(reports, http.url("/v"), 100000, 100000);
  EXPECT_EQ(slurp(verified_download), std::string(100000, 'x'));
  // Staged privately and renamed: nothing else is left, and no one else could open it first.
  EXPECT_TRUE(staged_files().empty());
  EXPECT_EQ(fs::status(verified_download).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DownloadTest, WithoutALengthProgressStepsByTwoUpToNinety) {
  // A read takes at most one block of the digest pipeline, so this is at least 64 reads, more
  // than the 45 steps to 90 %, however the bytes arrive.
  const std::size_t size = 64 * DigestPipeline::kBlockSize;
  // This answer has neither a length nor chunks, so only the closing of the connection tells the
  // client that the body is over.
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
    // 64 chunks of one pipeline block each, the same number of bytes as the other path sends.
    testing::set_chunked_body(res, std::vector<std::string>(64, std::string(size / 64, 'c')));
  });
  http.start();

  for (const char* path : {"/close", "/chunked"}) {
    SCOPED_TRACE(path);
    const auto reports = download(http.url(path));
    const auto progress = progress_of(reports);
    ASSERT_FALSE(progress.empty());
    // Steps of at most two points that never go back, and 90 % is reached before the last byte.
    std::uint8_t previous = 0;
    // If each read adds two points, the 45th reaches 90 with at most 45 of the 64 blocks loaded,
    // so the flag gets set well before the end.
    bool ninety_before_the_end = false;
    for (std::size_t i = 0; i < progress.size(); ++i) {
      EXPECT_EQ(progress[i].total, 0u);
      EXPECT_GE(progress[i].pct, previous) << i;
      EXPECT_LE(progress[i].pct, previous + 2) << i;
      EXPECT_LE(progress[i].pct, 90) << i;
      if (progress[i].pct == 90 && progress[i].loaded < size) ninety_before_the_end = true;
      previous = progress[i].pct;
    }
    EXPECT_TRUE(ninety_before_the_end);
    EXPECT_EQ(progress.back().pct, 90);
    expect_ready(reports, http.url(path), size, 0);
    EXPECT_EQ(fs::file_size(verified_download), size);
  }
}

// The lower limit is inclusive and is checked after the body has been read: 1023 of 1023 bytes are
// still reported as 100 % before the download is refused.
TEST_F(DownloadTest, TheSmallestAcceptedFileIs1024Bytes) {
  serve(http, "/1023", [](auto& res) { res.set_content(std::string(1023, 'a'), "x/y"); });
  serve(http, "/1024", [](auto& res) { res.set_content(std::string(1024, 'a'), "x/y"); });
  http.start();

  // The loop's last report is followed by the error.
  auto reports = download(http.url("/1023"));
  ASSERT_GE(reports.size(), 2u);
  const auto last = progress_of(reports).back();
  EXPECT_EQ(last.pct, 100);
  EXPECT_EQ(last.loaded, 1023u);
  EXPECT_EQ(last.total, 1023u);
  // All reports but one are progress, so the error stands alone and no "ready" came before it.
  EXPECT_EQ(progress_of(reports).size(), reports.size() - 1);
  EXPECT_EQ(last_error(reports), "Download zu klein");
  EXPECT_FALSE(fs::exists(verified_download));

  reports = download(http.url("/1024"));
  expect_ready(reports, http.url("/1024"), 1024, 1024);
  EXPECT_EQ(fs::file_size(verified_download), 1024u);
}

TEST_F(DownloadTest, ABodyShorterThanAnnouncedIsAReadErrorAndLeavesNoFile) {
  serve(http, "/short", [](auto& res) { testing::set_short_body(res, 200000, 50000); });
  http.start();
  const auto reports = download(http.url("/short"));
  const auto message = last_error(reports);
  EXPECT_TRUE(message.starts_with("Lesen: ")) << message;
  // "Lesen: " has 7 characters; a longer message means that a reason follows the prefix.
  EXPECT_GT(message.size(), 7u);
  for (const auto& r : reports) EXPECT_NE(r.kind, "ready");
  EXPECT_FALSE(fs::exists(verified_download));
}

TEST_F(DownloadTest, AWriteErrorLeavesNoFile) {
  serve(http, "/v", [](auto& res) { testing::set_generated_body(res, 300000); });
  http.start();
  // Files of this process may not grow past 64 KiB for the duration of the download: the write
  // that crosses it fails with EFBIG (the signal it would raise is ignored).
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process, so it has to be ignored before the limit is
  // lowered.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // Only the soft limit is lowered. The hard one stays as it was, so the process can raise the
  // soft limit again without privileges.
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The limit holds for the whole process, so nothing that could leave the test early may stand
  // between here and the restore.
  const auto reports = download(http.url("/v"));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Restored after the limit, not before: in between, a write past 64 KiB would kill the test
  // process.
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(last_error(reports), "Schreiben: File too large (os error 27)");
  // Progress counts bytes written, not bytes received, so no report passes 65536 although the
  // server has 300000 to send.
  for (const auto& p : progress_of(reports)) EXPECT_LE(p.loaded, 64u * 1024);
  EXPECT_FALSE(fs::exists(verified_download));
}

TEST_F(DownloadTest, AStalledBodyTimesOutOnTheWorkerThread) {
  settings.client.read_timeout = 1s;
  serve(http, "/stall", [&](auto& res) { testing::set_stalled_body(res, http, 200000, 50000); });
  http.start();
  // `start` returns while the worker is still running. The checks up to the staged file's size
  // must run before the worker gives up on the stalled body and removes that file.
  ASSERT_TRUE(start(http.url("/stall")).has_value());
  // The first 50000 bytes are in; the worker now waits for more.
  ASSERT_TRUE(report->wait_for("progress", 30s));
  const auto names = thread_names();
  // The name has 14 characters and so fits the 15 that Linux keeps of a thread name; a longer one
  // could not be found whole.
  EXPECT_NE(std::find(names.begin(), names.end(), "velmora-update"), names.end());
  // Meanwhile the bytes are only under a private name; the public one comes with the last byte.
  EXPECT_FALSE(fs::exists(verified_download));
  // Fatal, because the next line indexes the first staged file.
  ASSERT_EQ(staged_files().size(), 1u);
  EXPECT_GT(fs::file_size(staged_files()[0]), 0u);

  wait_until_done();
  const auto message = last_error(report->reports());
  EXPECT_TRUE(message.starts_with("Lesen: ")) << message;
  EXPECT_NE(message.find("timed out"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(verified_download));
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
    // A predicate rather than a text: the wording of a failed handshake is not fixed here, only
    // that it carries no status code.
    std::function<bool(const std::string&)> message_ok;
    // Counts requests that reach a /missing handler. Redirect answers do not count, which is why
    // /r/1 also expects 1.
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
    hits = 0;
    // The temporary stream is closed at the end of this statement, so the old file is complete on
    // disk before the download starts.
    std::ofstream(verified_download) << "old download";
    const auto reports = download(c.url);
    // A request that fails yields the error alone, without any progress before it.
    ASSERT_EQ(reports.size(), 1u);
    const auto message = last_error(reports);
    EXPECT_TRUE(c.message_ok(message)) << message;
    EXPECT_EQ(hits, c.hits);
    EXPECT_FALSE(fs::exists(verified_download));  // deleted before the request
  }
}

TEST_F(DownloadTest, RedirectsAndHttpsReachTheFile) {
  serve(http, "/file", [](auto& res) { testing::set_generated_body(res, 5000, 'r'); });
  http.add_redirect_chain("/r", "/file");
  serve(https, "/file", [](auto& res) { testing::set_generated_body(res, 6000, 's'); });
  http.start();
  https.start();
  // /r/n takes n + 1 redirects, so /r/4 uses up the five allowed. The two servers send different
  // letters and lengths, so the content shows which one answered.
  const std::pair<std::string, std::string> cases[] = {
      {http.url("/r/4"), std::string(5000, 'r')},
      {https.url("/file"), std::string(6000, 's')},
  };
  for (const auto& [url, body] : cases) {
    SCOPED_TRACE(url);
    expect_ready(download(url), url);
    EXPECT_EQ(slurp(verified_download), body);
  }
}

// Five redirects are followed (above), a sixth is not.
TEST_F(DownloadTest, ASixthRedirectIsRefused) {
  // Served over https because a failed http request is tried again as https, and that attempt's
  // handshake error could replace the message about the redirects.
  serve(https, "/file", [](auto& res) { testing::set_generated_body(res, 5000, 'r'); });
  https.add_redirect_chain("/r", "/file");
  https.start();
  const auto reports = download(https.url("/r/5"));
  ASSERT_EQ(reports.size(), 1u);
  const auto message = last_error(reports);
  EXPECT_TRUE(message.starts_with("Download: ")) << message;
  EXPECT_NE(message.find("redirect"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(verified_download));
}

TEST_F(DownloadTest, AFileThatCannotBeCreatedOrNamed) {
  serve(http, "/v", [](auto& res) { testing::set_generated_body(res, 5000); });
  http.start();
  const fs::path missing = dir / "missing";
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { settings.current_exe = [&]() -> Result<fs::path> { return missing / "velmora"; }; },
       "Temp-Datei: No such file or directory (os error 2)"},
      // A directory in the way of the public name fails the rename at the end.
      {[&] { fs::create_directory(verified_download); }, "Schreiben: Is a directory (os error 21)"},
  };
  // The order matters: the second case leaves a directory at the public name, which would make any
  // case after it fail at the rename.
  for (const auto& [arrange, message] : cases) {
    SCOPED_TRACE(message);
    arrange();
    EXPECT_EQ(last_error(download(http.url("/v"))), message);
    EXPECT_TRUE(staged_files().empty());
    // Without this reset the second case would still point into the missing directory and fail at
    // the staged file, before it ever came to the rename.
    settings.current_exe = [this]() -> Result<fs::path> { return dir / "velmora"; };
  }
}

TEST_F(DownloadTest, ABodyLargerThanAllowedStopsAndLeavesNoFile) {
  serve(http, "/6000", [](auto& res) { testing::set_generated_body(res, 6000); });
  serve(http, "/endless", [](auto& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](std::size_t, httplib::DataSink& sink) {
                                       // Three pieces make 98304 bytes, so the limit of 100000 is
                                       // crossed within the fourth. With no length announced, only
                                       // counting while reading can notice it.
                                       const std::string piece(32768, 'e');
                                       // The write fails once the client has closed the
                                       // connection, and that false is what ends this body.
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
    bool accepted;
  };
  // The limit is inclusive: 6000 bytes pass a manifest size of 6000 and fail one of 5999. /huge
  // sends only 1000 of its 600 MiB, so it can end as too large only if the announced length is
  // checked; waiting for the body would give a read error.
  const Case cases[] = {
      {"/6000", 5999, false},
      {"/endless", 100000, false},
      {"/huge", std::nullopt, false},
      {"/6000", 6000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    UpdateManifest manifest = kManifest;
    manifest.download_url = http.url(c.path);
    manifest.size = c.size;
    const auto reports = download(manifest);
    ASSERT_FALSE(reports.empty());
    if (c.accepted) {
      EXPECT_EQ(reports.back().kind, "ready");
    } else {
      EXPECT_EQ(last_error(reports), "Download zu groß");
    }
    // Nothing beyond the limit was ever written.
    if (c.size) {
      for (const auto& p : progress_of(reports)) EXPECT_LE(p.loaded, *c.size);
    }
    EXPECT_EQ(fs::exists(verified_download), c.accepted);
    EXPECT_TRUE(staged_files().empty());
  }
}

// A file system a few pages large, mounted for one test and always unmounted again.
class SmallDisk {
 public:
  SmallDisk(const fs::path& where, const std::string& size) : path_(where) {
    fs::create_directories(path_);
    const std::string options = "size=" + size;
    // A failed mount does not throw. The caller has to ask `mounted()`, or it would write to the
    // ordinary directory underneath and never fill it.
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even if a file on it is still open, where a plain
    // unmount would fail as busy and leave it behind.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  // Not copyable, because each copy would unmount the same path.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path path_;
  // True only after a successful mount, so the destructor never unmounts something this object did
  // not mount.
  bool mounted_ = false;
};

TEST_F(DownloadTest, AFullDiskIsAWriteErrorAndLeavesNothing) {
  serve(http, "/v", [](auto& res) { testing::set_generated_body(res, 1000000); });
  http.start();
  const fs::path disk = dir / "disk";
  // 256 KiB cannot hold the body of 1000000 bytes. As a local it is unmounted when the test body
  // ends, before the fixture is torn down.
  SmallDisk small(disk, "256k");
  ASSERT_TRUE(small.mounted()) << "mounting a tmpfs needs root: " << std::strerror(errno);
  // The staged file goes beside the executable, so moving this path is enough to put the download
  // on the small disk.
  settings.current_exe = [&]() -> Result<fs::path> { return disk / "velmora"; };
  EXPECT_EQ(last_error(download(http.url("/v"))),
            "Schreiben: No space left on device (os error 28)");
  EXPECT_TRUE(fs::is_empty(disk));
}

TEST_F(DownloadTest, TheExecutablesDirectoryMustBeKnownAndText) {
  serve(http, "/v", [](auto& res) { testing::set_generated_body(res, 5000); });
  http.start();
  // Linux accepts any bytes in a file name, but a lone E9 is not valid UTF-8; the expected message
  // shows U+FFFD in its place.
  const fs::path odd = dir / "caf\xE9";  // Latin-1, not UTF-8
  fs::create_directory(odd);
  std::ofstream(odd / "velmora_update") << "old";
  std::ofstream(verified_download) << "old";

  struct Case {
    std::function<Result<fs::path>()> exe;
    std::string message;
    fs::path old_file;
    // Shows how far the worker came: with no usable directory it stops before touching the old
    // file, while a path that is not text is noticed only after the old file there is gone.
    bool old_file_stays;
  };
  const Case cases[] = {
      {[]() -> Result<fs::path> { return fail("Permission denied (os error 13)"); },
       "Permission denied (os error 13)", verified_download, true},
      {[]() -> Result<fs::path> { return fs::path("velmora"); }, "exe dir fehlt", verified_download,
       true},
      {[&]() -> Result<fs::path> { return odd / "velmora"; },
       fmt::format("Temp-Datei: Pfad ist kein gültiger Text: {}/caf\uFFFD/velmora_update",
                   dir.string()),
       odd / "velmora_update", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    settings.current_exe = c.exe;
    const auto reports = download(http.url("/v"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(last_error(reports), c.message);
    EXPECT_EQ(fs::exists(c.old_file), c.old_file_stays);
  }
  EXPECT_EQ(hits, 0);  // nothing was fetched
}

TEST_F(DownloadTest, ASecondStartWhileRunningStartsNoSecondWorker) {
  serve(http, "/stall", [&](auto& res) { testing::set_stalled_body(res, http, 200000, 50000); });
  http.start();
  ASSERT_TRUE(start(http.url("/stall")).has_value());
  ASSERT_TRUE(report->wait_for("progress", 30s));
  EXPECT_TRUE(start(http.url("/stall")).has_value());  // succeeds, starts nothing
  http.stop();  // releases the stalled body: the one worker fails its read
  wait_until_done();
  EXPECT_EQ(hits, 1);
  // A download ends with one report that is not progress, so this counts finished workers. Reports
  // add up over both starts: 1 after the first, 2 after the second.
  const auto terminal = [&] {
    return std::ranges::count_if(report->reports(),
                                 [](const Reported& r) { return r.kind != "progress"; });
  };
  EXPECT_EQ(terminal(), 1);

  // Once it has ended, a new start runs a new worker (which finds the server gone).
  ASSERT_TRUE(start(http.url("/stall")).has_value());
  wait_until_done();
  EXPECT_EQ(terminal(), 2);
  // Still 1: the second worker ran, but its request reached no server.
  EXPECT_EQ(hits, 1);
}

TEST_F(DownloadTest, NothingPendingReportsNothing) {
  // Called directly rather than through the fixture's `start`, so that no pending update is in
  // `state`.
  const auto result = start_download(report, state, settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Kein Update ausstehend");
  // A refusal must leave the flag clear, or a later start would pass for one made while a worker
  // is running.
  EXPECT_FALSE(state.download_running->load());
  EXPECT_TRUE(report->reports().empty());
}

}  // namespace
}  // namespace velmora::update
