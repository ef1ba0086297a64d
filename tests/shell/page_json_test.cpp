#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "shell/page_json.hpp"

// What the page receives of the update service's values: the members it reads, with their
// values, and nothing only the native side uses. The order of members is the page's business
// no more than it is JSON's.
namespace velmora::shell {
namespace {

using nlohmann::json;
using update::DownloadReady;
using update::UpdateManifest;

TEST(PageJson, PayloadsCarryWhatThePageReads) {
  const UpdateManifest signed_manifest{
      "1.4.0", "2026-12-01", {"Neu \"schnell\"", "Zeile"}, "", "untrusted comment: x", "ab", 3000};
  const json page_manifest = {{"version", "1.4.0"},
                              {"date", "2026-12-01"},
                              {"notes", {"Neu \"schnell\"", "Zeile"}},
                              {"download_url", ""}};
  const std::pair<std::string, json> cases[] = {
      {progress_payload({7, 70, 1000}), {{"pct", 7}, {"loaded", 70}, {"total", 1000}}},
      // The largest count survives as a whole number.
      {progress_payload({100, 18446744073709551615ull, 0}),
       {{"pct", 100}, {"loaded", 18446744073709551615ull}, {"total", 0}}},
      // What is only for checking the file (signature, digest, size) stays out.
      {ready_payload(DownloadReady{R"(C:\L\velmora_update.exe)", signed_manifest, 3000, 0}),
       {{"tmpPath", R"(C:\L\velmora_update.exe)"}, {"manifest", page_manifest}}},
      {error_payload("Lesen: \"kaputt\"\n"), "Lesen: \"kaputt\"\n"},
      // Bytes that are not UTF-8 reach the page as U+FFFD, never as invalid JSON.
      {error_payload("bad \xff byte"), "bad \xEF\xBF\xBD byte"},
      {boot_state_json({"update", "0.2.0", signed_manifest}),
       {{"mode", "update"}, {"version", "0.2.0"}, {"manifest", page_manifest}}},
      {boot_state_json({"splash", "0.2.0", std::nullopt}),
       {{"mode", "splash"}, {"version", "0.2.0"}, {"manifest", nullptr}}},
  };
  for (const auto& [text, expected] : cases) {
    ASSERT_TRUE(json::accept(text)) << text;
    EXPECT_EQ(json::parse(text), expected) << text;
  }
}

}  // namespace
}  // namespace velmora::shell
