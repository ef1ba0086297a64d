#include <gtest/gtest.h>

#include "update/download_worker.hpp"

namespace velmora::update {
namespace {

TEST(DownloadRules, AnnouncedLength) {
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {std::nullopt, 0},
      {"0", 0},
      {"1024", 1024},
      {"+1024", 1024},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},  // beyond 64 bits
      {"", 0},
      {"+", 0},
      {"++1", 0},
      {"-1", 0},
      {"12a", 0},
      {"1 2", 0},
      {" 12", 0},
      {"0x10", 0},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(announced_length(header), expected) << header.value_or("<none>");
  }
}

TEST(DownloadRules, ProgressPercent) {
  struct Case {
    std::uint64_t loaded, total;
    std::uint8_t last, expected;
  };
  const Case cases[] = {
      {0, 1000, 0, 0},     {9, 1000, 0, 0},       {10, 1000, 0, 1},
      {999, 1000, 98, 99}, {1000, 1000, 99, 100}, {5000, 1000, 0, 100},  // more than announced
      {1, 0, 0, 2},        {1, 0, 2, 4},          {1, 0, 88, 90},
      {1, 0, 90, 90},      {1, 0, 100, 90},       {1ull << 62, (1ull << 62) + 1, 0, 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_percent(c.loaded, c.total, c.last), c.expected)
        << c.loaded << "/" << c.total << " after " << int(c.last);
  }
}

TEST(DownloadRules, ClientSettings) {
  const auto options = download_client_options();
  EXPECT_EQ(options.connect_timeout, std::chrono::seconds(8));
  EXPECT_EQ(options.read_timeout, std::chrono::seconds(120));
  EXPECT_EQ(options.max_redirects, 5);
  EXPECT_EQ(options.receive_buffer, 32768u);
}

}  // namespace
}  // namespace velmora::update
