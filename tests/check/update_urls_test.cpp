/*
 * Checks which address an update is fetched from. The manifest's own URL is used unless it is
 * blank; then an address is built from the base URL, the version and the platform's file name. The
 * chosen URL is expanded into the candidates to request, in order.
 */
#include "update/update_urls.hpp"

#include <gtest/gtest.h>

#include "update/version_info.hpp"

namespace velmora::update {
namespace {

TEST(UpdateUrls, DefaultDownloadAddress) {
  const std::string base(UPDATE_BASE_URL);
  const std::string exe(kFiles.executable);  // this platform's name
  EXPECT_EQ(default_download_url("1.4.0"), base + "/version/1.4.0/" + exe);
  EXPECT_EQ(default_download_url("1.4.0", kPosixFiles), base + "/version/1.4.0/velmora");
  EXPECT_EQ(default_download_url("1.4.0", kWindowsFiles), base + "/version/1.4.0/velmora.exe");
  EXPECT_EQ(default_download_url(" v1 "), base + "/version/ v1 /" + exe);  // verbatim
}

// Blank includes Unicode spaces such as U+3000 and U+00A0, so the second row falls back to the
// default address.
TEST(UpdateUrls, TheManifestsUrlUnlessItIsBlank) {
  const struct {
    std::string stored, used;
  } cases[] = {
      {"", default_download_url("1.4.0")},
      {" \t\u3000\u00A0", default_download_url("1.4.0")},
      {" http://x/y ", " http://x/y "},  // used untrimmed
      {"https://cdn/v.bin", "https://cdn/v.bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_url(UpdateManifest{"1.4.0", "", {}, c.stored}), c.used) << c.stored;
  }
}

TEST(UpdateUrls, HttpsIsNeverRetriedOverHttp) {
  using List = std::vector<std::string>;
  const struct {
    std::string url;
    List candidates;
  } cases[] = {
      {"https://h/m", {"https://h/m"}},
      {"http://h/f", {"http://h/f", "https://h/f"}},
      {"http://h:8/m?a", {"http://h:8/m?a", "https://h:8/m?a"}},
      {"HTTP://h/m", {"HTTP://h/m"}},
      {"ftp://h/m", {"ftp://h/m"}},
      {"http:/h", {"http:/h"}},
  };
  for (const auto& c : cases) EXPECT_EQ(request_candidates(c.url), c.candidates) << c.url;
}

}  // namespace
}  // namespace velmora::update
