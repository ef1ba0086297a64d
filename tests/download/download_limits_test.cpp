#include "download_fixture.hpp"

#include <thread>

// The bounds of a download against servers that send too little, too slowly, or no length.
namespace velmora::update {
namespace {

TEST_F(DownloadTest, AServerBelowTheMinimumRateEndsTheDownload) {
  settings.client.minimum_rate = net::MinimumRate{1024, 1s};
  // A byte every 50 ms: far too slow, yet never silent long enough for the read time-out.
  serve(http, "/trickle", [&](auto& res) { testing::set_trickling_body(res, http, 50ms); });
  http.start();
  ASSERT_TRUE(start(http.url("/trickle")).has_value());
  ASSERT_TRUE(report->wait_for("error", 30s));
  wait_until_done();
  EXPECT_EQ(
      last_error(report->reports()),
      "Download zu langsam: weniger als 1 KiB/s über 1 s (nach 3 Wiederaufnahmen aufgegeben)");
  EXPECT_FALSE(fs::exists(verified_download));
  EXPECT_TRUE(staged_files().empty());
  // A silent link is tried again, as a broken one is; a server that stays too slow is not.
  EXPECT_EQ(hits, 4);
}

TEST_F(DownloadTest, ADownloadLongerThanItsOverallLimitEnds) {
  settings.overall_base = 300ms;
  settings.overall_rate = 1024 * 1024;
  constexpr std::size_t kSize = 400000;
  // About 160 KB/s: well above the minimum rate, but 2.5 s against a limit of 0.68 s.
  serve(http, "/slow", [](auto& res) {
    res.set_content_provider(kSize, "application/octet-stream",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(50ms);
                               const std::string piece(std::min<std::size_t>(kSize - offset, 8192),
                                                       's');
                               return sink.write(piece.data(), piece.size());
                             });
  });
  http.start();
  UpdateManifest manifest = kManifest;
  manifest.download_url = http.url("/slow");
  manifest.size = kSize;
  const auto reports = download(manifest);
  EXPECT_EQ(last_error(reports), too_long_text(overall_limit(settings, manifest)));
  EXPECT_EQ(last_error(reports), "Download dauert zu lange: nach 0.681 s abgebrochen");
  for (const auto& r : reports) EXPECT_NE(r.kind, "ready");
  EXPECT_FALSE(fs::exists(verified_download));
  EXPECT_TRUE(staged_files().empty());
}

TEST_F(DownloadTest, WithoutALengthProgressUsesTheManifestsSize) {
  constexpr std::size_t kSize = 2 * 1024 * 1024;
  serve(http, "/chunked", [&](auto& res) {
    testing::set_chunked_body(res, std::vector<std::string>(64, std::string(kSize / 64, 'c')));
  });
  http.start();
  UpdateManifest manifest = kManifest;
  manifest.download_url = http.url("/chunked");
  manifest.size = kSize;
  const auto reports = download(manifest);
  const auto progress = progress_of(reports);
  ASSERT_GE(progress.size(), 10u);
  std::uint64_t previous = 0;
  for (const auto& p : progress) {
    EXPECT_EQ(p.total, kSize);
    EXPECT_EQ(p.pct, p.loaded * 100 / kSize);
    EXPECT_GT(p.loaded, previous);
    previous = p.loaded;
  }
  ASSERT_EQ(reports.back().kind, "ready");
  EXPECT_EQ(reports.back().ready->manifest, manifest);
  EXPECT_EQ(reports.back().ready->size, kSize);
  EXPECT_EQ(reports.back().ready->total, kSize);
}

}  // namespace
}  // namespace velmora::update
