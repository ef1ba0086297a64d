#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "shell/page_json.hpp"

// What the page receives of the update service's values, byte for byte.
namespace velmora::shell {
namespace {

using update::DownloadReady;
using update::UpdateManifest;

TEST(PageJson, PayloadTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {progress_payload({7, 70, 1000}), R"({"pct":7,"loaded":70,"total":1000})"},
      {progress_payload({100, 18446744073709551615ull, 0}),
       R"({"pct":100,"loaded":18446744073709551615,"total":0})"},
      // Sorted by name, the manifest too; what is only for checking the file stays out.
      {ready_payload(DownloadReady{R"(C:\L\velmora_update.exe)",
                                   {"1.4.0",
                                    "2026-12-01",
                                    {"Neu \"schnell\"", "Zeile"},
                                    "",
                                    "untrusted comment: x",
                                    "ab",
                                    3000},
                                   3000,
                                   0}),
       R"({"manifest":{"date":"2026-12-01","download_url":"","notes":["Neu \"schnell\"",)"
       R"("Zeile"],"version":"1.4.0"},"tmpPath":"C:\\L\\velmora_update.exe"})"},
      {error_payload("Lesen: \"kaputt\"\n"), R"("Lesen: \"kaputt\"\n")"},
      {error_payload("bad \xff byte"), "\"bad \xEF\xBF\xBD byte\""},
      // In the order of the reply's members, the manifest's too.
      {boot_state_json(
           {"update", "0.2.0", UpdateManifest{"1.4.0", "2026-12-01", {"a"}, "https://x/v", "sig"}}),
       R"({"mode":"update","version":"0.2.0","manifest":{"version":"1.4.0",)"
       R"("date":"2026-12-01","notes":["a"],"download_url":"https://x/v"}})"},
      {boot_state_json({"splash", "0.2.0", std::nullopt}),
       R"({"mode":"splash","version":"0.2.0","manifest":null})"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace velmora::shell
