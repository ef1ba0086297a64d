/*
 * Runs whole downloads against the fixture's servers and looks at three results: the reports, the
 * file at verified_download and the record in state.verified. The fixture signs a fixed release
 * for each test and builds a manifest that fits it; a test then serves a body, points download_url
 * at it and spoils what it wants to see refused. Servers are started before a download asks for
 * their addresses. The last two tests pass a bare address and set no keys, since they look at the
 * transfer alone.
 */
#include "download_fixture.hpp"

#include "support/minisign_tool.hpp"

// The checks at the end of a download against real servers, with keys and signatures made by the
// real minisign: what fails leaves no file, no record and no ready report.
namespace velmora::update {
namespace {

constexpr std::size_t kReleaseSize = 3000;

// The bytes follow from the index alone: 7 at index 0, 38 at index 1, 69 at index 2, repeating
// after 256. Each run therefore signs and hashes the same 3000 bytes.
std::string release_bytes() {
  std::string bytes;
  for (std::size_t i = 0; i < kReleaseSize; ++i) bytes += static_cast<char>((i * 31 + 7) % 256);
  return bytes;
}

// googletest builds a new fixture for each test, so a test may change manifest and settings
// without touching the next one.
struct VerifiedDownloadTest : DownloadTest {
  std::unique_ptr<testing::Minisign> minisign;
  testing::MinisignKey key;
  std::string release = release_bytes();
  UpdateManifest manifest = kManifest;

  void SetUp() override {
    DownloadTest::SetUp();
    fs::create_directories(dir / "keys");
    minisign = std::make_unique<testing::Minisign>(dir / "keys");
    key = minisign->generate("publisher");
    std::ofstream(dir / "keys" / "release", std::ios::binary) << release;
    settings.public_keys = {key.public_key};
    // The signed text names version 1.4.0. The case with version 1.4.1 further down relies on this
    // to get a valid signature for the wrong version.
    manifest.signature =
        minisign->sign(key, dir / "keys" / "release", "velmora version:1.4.0 file:velmora");
    manifest.sha256 = sha256_of(release);
    manifest.size = release.size();
  }

  // Keeps two kinds of empty apart: a copy that yields no slot fails the test here, while a slot
  // without a download comes back as nullopt. Callers can therefore read nullopt as nothing
  // recorded.
  std::optional<VerifiedDownload> recorded() {
    auto slot = state.verified->copy();
    EXPECT_TRUE(slot.has_value());
    return slot ? *slot : std::nullopt;
  }
};

TEST_F(VerifiedDownloadTest, ASignedReleaseIsRecordedAndAnnounced) {
  serve(https, "/velmora",
        [&](auto& res) { res.set_content(release, "application/octet-stream"); });
  https.start();
  manifest.download_url = https.url("/velmora");
  const auto reports = download(manifest);
  // These two stop the test on failure, because back() needs a report and ready is dereferenced
  // below.
  ASSERT_FALSE(reports.empty());
  ASSERT_EQ(reports.back().kind, "ready");
  EXPECT_EQ(reports.back().ready->manifest, manifest);
  EXPECT_EQ(reports.back().ready->verified_download, verified_download.string());
  EXPECT_EQ(reports.back().ready->size, release.size());
  EXPECT_EQ(slurp(verified_download), release);

  const auto verified = recorded();
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->path, verified_download);
  EXPECT_EQ(verified->manifest, manifest);
  EXPECT_EQ(verified->digests.size, release.size());
  EXPECT_EQ(verified->digests.sha256, manifest.sha256);
  // Hashes the file again from disk, so the recorded digests must describe what was stored, not
  // just what came in.
  EXPECT_EQ(*digest_file(verified_download, true), verified->digests);
}

TEST_F(VerifiedDownloadTest, WhatFailsItsChecksLeavesNothing) {
  std::string flipped = release;
  // One bit at index 1500 changes and the length stays 3000, so a size check cannot notice it.
  flipped[kReleaseSize / 2] ^= 0x01;
  // 21 bytes of opening tags, 5000 spaces and 7 closing bytes make 5028, more than the 3000 of the
  // release.
  const std::string html = "<!DOCTYPE html><html>" + std::string(5000, ' ') + "</html>";
  serve(https, "/flipped",
        [&](auto& res) { res.set_content(flipped, "application/octet-stream"); });
  serve(https, "/html", [&](auto& res) { res.set_content(html, "text/html"); });
  serve(https, "/cut", [&](auto& res) {
    // No length announced; the body ends early but cleanly, so only the checks can tell.
    testing::set_chunked_body(res, {release.substr(0, 1500), release.substr(1500, 1000)});
  });
  serve(https, "/release",
        [&](auto& res) { res.set_content(release, "application/octet-stream"); });
  https.start();

  // Each change sets up the manifest so that one particular check fails. For /html, a size of 3000
  // stops the transfer, no size and no digest leave it to the signature, and 5028 + 1000 = 6028
  // lets the whole body in, which then misses the announced size. /cut delivers 1500 + 1000 = 2500
  // bytes; with the size dropped, the digest has to find it.
  const struct Case {
    std::string name;
    std::string path;
    std::function<void(UpdateManifest&)> change;
    std::string error;
  } cases[] = {
      {"flipped byte, signature only", "/flipped",
       [](auto& m) { m.sha256.reset(), m.size.reset(); }, "Signatur ungültig"},
      {"flipped byte, with sha256", "/flipped", [](auto&) {}, "Prüfsumme stimmt nicht"},
      {"HTML page with status 200", "/html", [](auto& m) { m.sha256.reset(), m.size.reset(); },
       "Signatur ungültig"},
      // Larger than the release: stopped before a byte is stored.
      {"HTML page larger than the size", "/html", [](auto&) {}, "Download zu groß"},
      {"HTML page smaller than the size", "/html",
       [&](auto& m) { m.sha256.reset(), m.size = html.size() + 1000; }, "Größe stimmt nicht"},
      {"cut short without a length", "/cut", [](auto& m) { m.size = {}; },
       "Prüfsumme stimmt nicht"},
      {"unsigned", "/release", [](auto& m) { m.signature.reset(); }, "Update nicht signiert"},
      {"signed for another version", "/release", [](auto& m) { m.version = "1.4.1"; },
       "Signatur gehört zu einer anderen Version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A file verified before is no longer what may be installed once a new download starts.
    ASSERT_TRUE(state.verified->with([&](auto& slot) {
      slot = VerifiedDownload{verified_download, manifest, FileDigests{}};
    }));
    UpdateManifest m = manifest;
    m.download_url = https.url(c.path);
    // Works on a copy and comes after the address is set, so a case may override any field and the
    // next one starts from a fitting manifest.
    c.change(m);
    const auto reports = download(m);
    EXPECT_EQ(last_error(reports), c.error);
    EXPECT_EQ(
        std::ranges::count_if(reports, [](const Reported& r) { return r.kind != "progress"; }), 1);
    EXPECT_FALSE(fs::exists(verified_download));
    EXPECT_EQ(recorded(), std::nullopt);
  }
}

// The installer's name only ever holds a checked file: a file that fails is checked and dropped
// under its private name.
TEST_F(VerifiedDownloadTest, OnlyACheckedFileEverHasThePublicName) {
  std::string flipped = release;
  flipped[kReleaseSize / 2] ^= 0x01;
  serve(https, "/flipped",
        [&](auto& res) { res.set_content(flipped, "application/octet-stream"); });
  serve(https, "/release",
        [&](auto& res) { res.set_content(release, "application/octet-stream"); });
  https.start();
  const auto public_name = [](const std::vector<std::string>& names) {
    return std::ranges::count(names, "velmora_update");
  };

  manifest.download_url = https.url("/flipped");
  // names_appearing runs the download and returns the names seen in dir meanwhile. That catches a
  // file that had the public name for a moment, which a look at dir afterwards would miss.
  const auto failed = names_appearing(
      dir, [&] { EXPECT_EQ(last_error(download(manifest)), "Prüfsumme stimmt nicht"); });
  EXPECT_GE(failed.size(), 1u);  // the staged file was seen
  EXPECT_EQ(public_name(failed), 0);

  manifest.download_url = https.url("/release");
  // The counter-check: with a fitting body the watch does see the public name, so the 0 above is
  // not just a watch that sees nothing.
  const auto passed =
      names_appearing(dir, [&] { EXPECT_EQ(download(manifest).back().kind, "ready"); });
  EXPECT_EQ(public_name(passed), 1);
}

// Only a 200 brings the file: other answers below 400 are no file at all.
TEST_F(VerifiedDownloadTest, AnyStatusButTwoHundredIsAnError) {
  for (const int status : {204, 206, 300}) {
    // status is captured by value, since the handler runs after this loop has ended.
    serve(https, fmt::format("/status/{}", status), [&, status](auto& res) {
      res.status = status;
      // The 206 carries the complete release, so its refusal rests on the status and not on a
      // missing body.
      if (status == 206) res.set_content(release, "application/octet-stream");
    });
  }
  https.start();
  settings.public_keys = {};
  for (const int status : {204, 206, 300}) {
    SCOPED_TRACE(status);
    const std::string url = https.url(fmt::format("/status/{}", status));
    const auto reports = download(url);
    // One report in all: such an answer does not even produce progress.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(last_error(reports),
              fmt::format("Download: {}: unerwarteter Status {}", url, status));
    EXPECT_FALSE(fs::exists(verified_download));
  }
}

TEST_F(VerifiedDownloadTest, AnHttpsAddressIsNeverFollowedToHttp) {
  serve(http, "/velmora", [&](auto& res) { res.set_content(release, "application/octet-stream"); });
  // The handler asks for the http address when a request comes in, and by then both servers run.
  https.server().Get("/velmora", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(http.url("/velmora"));
  });
  http.start();
  https.start();
  settings.public_keys = {};
  const auto reports = download(https.url("/velmora"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(last_error(reports), "Download: redirect to insecure address refused");
  // The plain server would have delivered the right bytes, so the refusal has to come before it is
  // asked.
  EXPECT_EQ(hits, 0);
  EXPECT_FALSE(fs::exists(verified_download));
}

}  // namespace
}  // namespace velmora::update
