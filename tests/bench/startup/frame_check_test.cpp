/*
 * Feeds synthetic frames, each a function from pixel position to colour, through frame_stats() and
 * checks the Paint that classify() makes of the counts. No display is needed. One table covers the
 * stages of a start; a separate test covers a frame without pixels.
 */
#include "frame_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::bench {
namespace {

constexpr Rgb kPage{10, 10, 12};
constexpr Rgb kWhite{255, 255, 255};

// Frames a start goes through, 900 × 540 like the splash stage.
Rgb web_view_white(int, int) {
  return kWhite;
}
Rgb toolkit_background(int, int) {
  return {246, 245, 244};
}
Rgb root_weave(int x, int y) {
  // A step of 4 keeps x + y at one parity, so every sample has the same colour.
  return (x + y) % 2 ? Rgb{} : kWhite;
}
Rgb unpainted_black(int, int) {
  return {};
}
Rgb page_half_drawn(int, int y) {
  return y < 270 ? kPage : kWhite;
}
Rgb empty_page(int, int) {
  return kPage;
}
Rgb page_with_light_edge(int x, int) {
  // 10 of the 225 sampled columns are light, which must not hide the page.
  return x < 40 ? Rgb{200, 200, 200} : kPage;
}
Rgb splash_gradient(int x, int y) {
  // Runs from at most 24 at the left to 6 at the right (22 - 16), so even d - 4 stays above zero
  // and every channel below 40.
  const auto d = static_cast<std::uint8_t>(22 - (x * 17) / 900 + (y % 3));
  return {d, static_cast<std::uint8_t>(d - 3), static_cast<std::uint8_t>(d - 4)};
}

struct Case {
  std::string name;
  Rgb (*pixel)(int, int);
  Paint expected;
};

TEST(FrameCheck, ClassifiesTheFramesOfAStart) {
  const std::vector<Case> cases = {
      {"web view white", web_view_white, Paint::none},
      {"toolkit background", toolkit_background, Paint::none},
      {"root weave beneath", root_weave, Paint::none},
      {"unpainted black", unpainted_black, Paint::none},
      {"page half drawn", page_half_drawn, Paint::none},
      {"empty dark page", empty_page, Paint::page},
      {"dark page with a light edge", page_with_light_edge, Paint::page},
      {"splash gradient", splash_gradient, Paint::splash},
  };
  for (const auto& c : cases) {
    const FrameStats stats = frame_stats(900, 540, 4, c.pixel);
    EXPECT_EQ(stats.samples, 225u * 135u) << c.name;
    EXPECT_EQ(classify(stats), c.expected) << c.name;
  }
}

TEST(FrameCheck, NoSamplesIsNoPaint) {
  const FrameStats stats = frame_stats(0, 0, 4, empty_page);
  EXPECT_EQ(stats.samples, 0u);
  EXPECT_EQ(classify(stats), Paint::none);
}

}  // namespace
}  // namespace velmora::bench
