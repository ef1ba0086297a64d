/*
 * Drives whole updates whose manifest offers a patch and a compressed executable beside the plain
 * one. The fixture writes the running file and signs the release; publish serves the three bodies
 * and describes them in the manifest, and download tries patch, compressed and full in turn until
 * one passes its checks. The tests follow this through the reports, the requests counted in
 * fetched, the log and the staged files. publish reads the member compressed and starts the
 * server, so a test that changes that member must do so first.
 */
#include <map>

#include "download/package_frames.hpp"
#include "download_fixture.hpp"
#include "support/minisign_tool.hpp"

// Updates through packages against a real server, with keys and signatures made by the real
// minisign: the patch for the running file, and each failure of a package falling back to the
// next way without a word to the page.
namespace velmora::update {
namespace {

struct PackageDownloadTest : DownloadTest {
  std::unique_ptr<testing::Minisign> minisign;
  testing::MinisignKey key;
  // The members from here to compressed are initialised in the order of their declaration, and
  // that order must stay: release reads running, patch reads both.
  std::string running = program_bytes(120'000, 1);
  std::string release = [this] {
    std::string changed = running;
    // Bytes 40000 to 41999 are replaced and 3000 are appended, which makes 123000 bytes. The rest
    // is shared with the running file, and that is what keeps the patch small.
    changed.replace(40'000, 2000, program_bytes(2000, 5));
    return changed + program_bytes(3000, 6);
  }();
  std::string patch = zstd_frame(release, running);
  std::string compressed = zstd_frame(release);
  UpdateManifest manifest = kManifest;
  std::map<std::string, int> fetched;  // requests by path
  // The handlers run on the server's threads, so they count under this lock.
  std::mutex fetched_mutex;

  void SetUp() override {
    DownloadTest::SetUp();
    // Has to equal the version that publish gives the patch, or the patch would not be considered.
    settings.running_version = "1.3.0";
    fs::create_directories(dir / "keys");
    minisign = std::make_unique<testing::Minisign>(dir / "keys");
    key = minisign->generate("publisher");
    std::ofstream(dir / "keys" / "release", std::ios::binary) << release;
    // This file stands for the running executable. The patch is chosen by its digest and rebuilt
    // against its content, so it must hold the same bytes as the member running.
    std::ofstream(dir / "velmora", std::ios::binary) << running;
    settings.public_keys = {key.public_key};
    manifest.signature =
        minisign->sign(key, dir / "keys" / "release", "velmora version:1.4.0 file:velmora");
    manifest.sha256 = sha256_of(release);
    manifest.size = release.size();
  }

  // path and body are captured by value because the handler outlives this call. Only paths
  // registered here are counted in fetched.
  void offer(const std::string& path, std::string body) {
    https.server().Get(path, [this, path, body](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard lock(fetched_mutex);
        ++fetched[path];
      }
      res.set_content(body, "application/octet-stream");
    });
  }
  // The release as the executable, its patch from the running version and compressed.
  void publish(std::string patch_body, std::string release_body) {
    offer("/velmora", std::move(release_body));
    offer("/velmora.zst", compressed);
    offer("/velmora.from-1.3.0.zst", std::move(patch_body));
    https.start();
    manifest.download_url = https.url("/velmora");
    manifest.packages = {{https.url("/velmora.zst"), compressed.size(), sha256_of(compressed)},
                         {https.url("/velmora.from-1.3.0.zst"), patch.size(), sha256_of(patch),
                          "1.3.0", sha256_of(running)}};
  }

  std::string log() const { return slurp(dir / "velmora-update.log"); }
};

TEST_F(PackageDownloadTest, ThePatchForTheRunningFileRebuildsTheRelease) {
  publish(patch, release);
  const auto reports = download(manifest);
  ASSERT_EQ(reports.back().kind, "ready") << last_error(reports);
  EXPECT_EQ(slurp(verified_download), release);
  // Comparing the whole map also shows that neither the compressed nor the full executable was
  // requested.
  EXPECT_EQ(fetched, (std::map<std::string, int>{{"/velmora.from-1.3.0.zst", 1}}));
  // The page counts the patch's bytes.
  EXPECT_EQ(reports.back().ready->size, patch.size());
  const auto progress = progress_of(reports);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().loaded, patch.size());
  EXPECT_EQ(progress.back().total, patch.size());
  EXPECT_EQ(progress.back().pct, 100);
  const auto verified = state.verified->copy();
  ASSERT_TRUE(verified && *verified);
  // The record describes the rebuilt release, while the sizes above count the patch that was
  // transferred.
  EXPECT_EQ((*verified)->digests.sha256, manifest.sha256);
  EXPECT_NE(log().find(fmt::format("package: patch from 1.3.0, {} bytes\n", patch.size())),
            std::string::npos)
      << log();
  EXPECT_TRUE(staged_files().empty());
}

TEST_F(PackageDownloadTest, EachFailureOfAPatchFallsBackToTheCompressedExecutable) {
  std::string corrupt = patch;
  corrupt[corrupt.size() / 2] ^= 0x40;
  const struct Case {
    std::string name;
    std::function<void(PackageDownloadTest&)> spoil;
    std::string why;
  } cases[] = {
      {"corrupt frame under its own digest",
       [&](auto& t) {
         // The flipped bit leaves the length as it was, so only the digest needs changing. The
         // transfer then passes, and the damage shows only once the file is rebuilt.
         t.manifest.packages[1].sha256 = sha256_of(corrupt);
         t.https.server().Get("/corrupt", [&](const auto&, auto& res) {
           res.set_content(corrupt, "application/octet-stream");
         });
         t.manifest.packages[1].url = t.https.url("/corrupt");
       },
       "Prüfsumme stimmt nicht"},  // the rebuilt file's
      {"wrong digest", [](auto& t) { t.manifest.packages[1].sha256 = std::string(64, '0'); },
       "Prüfsumme stimmt nicht"},
      {"not found",
       [](auto& t) { t.manifest.packages[1].url = t.https.url("/velmora.from-gone.zst"); },
       "velmora.from-gone.zst: status code 404"},
      {"running file changed by one byte",
       [](auto& t) {
         std::string changed = t.running;
         changed[100] ^= 0x01;
         std::ofstream(t.dir / "velmora", std::ios::binary | std::ios::trunc) << changed;
       },
       "patch from 1.3.0 not used: it is made for another executable"},
  };
  publish(patch, release);
  const UpdateManifest published = manifest;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A spoil may change the manifest or the running file, so both are put back before each round.
    // The log goes too: two cases expect the same text, and a line from an earlier round would
    // satisfy the search.
    manifest = published;
    fs::remove(dir / "velmora-update.log");
    std::ofstream(dir / "velmora", std::ios::binary | std::ios::trunc) << running;
    c.spoil(*this);
    {
      std::lock_guard lock(fetched_mutex);
      fetched.clear();
    }
    const auto reports = download(manifest);
    ASSERT_EQ(reports.back().kind, "ready") << last_error(reports);
    EXPECT_EQ(std::ranges::count_if(reports, [](const Reported& r) { return r.kind == "error"; }),
              0);
    EXPECT_EQ(slurp(verified_download), release);
    // operator[] gives 0 for a path that was not requested, so a missing fallback fails here as
    // well.
    EXPECT_EQ(fetched["/velmora.zst"], 1);
    EXPECT_EQ(fetched.count("/velmora"), 0u);
    EXPECT_NE(log().find(c.why), std::string::npos) << log();
    EXPECT_NE(
        log().find(fmt::format("package: compressed executable, {} bytes\n", compressed.size())),
        std::string::npos)
        << log();
    // The size is that of the way that succeeded; bytes spent on a failed patch are not added.
    EXPECT_EQ(reports.back().ready->size, compressed.size());
    // One progress over both ways: it never goes back, and ends with the compressed file's bytes.
    const auto progress = progress_of(reports);
    for (std::size_t i = 1; i < progress.size(); ++i)
      EXPECT_GE(progress[i].pct, progress[i - 1].pct);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().pct, 100);
    EXPECT_EQ(progress.back().total, compressed.size());
    EXPECT_TRUE(staged_files().empty());
  }
}

// Only the last way's failure reaches the page; a rebuilt file that fails its signature never
// has the public name.
TEST_F(PackageDownloadTest, ARebuiltFileFailingItsSignatureNeverHasThePublicName) {
  // The forgery keeps the length of 123000, so the manifest's size still fits and cannot be what
  // refuses it.
  std::string forged = release;
  forged[70'000] ^= 0x01;
  // Must come before publish, which takes the body, size and digest of packages[0] from this
  // member.
  compressed = zstd_frame(forged);
  const std::string forged_patch = zstd_frame(forged, running);
  publish(forged_patch, forged);
  // publish described the member patch, but the server sends forged_patch. With these two values
  // its transfer passes and the refusal is left to the signature.
  manifest.packages[1].size = forged_patch.size();
  manifest.packages[1].sha256 = sha256_of(forged_patch);
  manifest.sha256.reset();  // the signature alone stands between the forgery and the install
  std::vector<Reported> reports;
  const auto names = names_appearing(dir, [&] { reports = download(manifest); });
  EXPECT_EQ(last_error(reports), "Signatur ungültig");
  EXPECT_EQ(std::ranges::count_if(reports, [](const Reported& r) { return r.kind != "progress"; }),
            1);
  EXPECT_EQ(std::ranges::count(names, "velmora_update"), 0);
  EXPECT_GE(names.size(), 3u);  // the staged files of every way were seen
  EXPECT_FALSE(fs::exists(verified_download));
  EXPECT_TRUE(staged_files().empty());
  // Each way was requested once: a way that failed is not tried again.
  EXPECT_EQ(fetched, (std::map<std::string, int>{
                         {"/velmora", 1}, {"/velmora.zst", 1}, {"/velmora.from-1.3.0.zst", 1}}));
  const std::string text = log();
  EXPECT_NE(text.find("package failed: patch from 1.3.0"), std::string::npos) << text;
  EXPECT_NE(text.find("package failed: compressed executable"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmora::update
