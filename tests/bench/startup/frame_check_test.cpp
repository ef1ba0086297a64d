#include "frame_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::bench {
namespace {

using Pixel = std::function<Rgb(int, int)>;

struct Case {
  std::string name;
  Pixel pixel;
  Paint expected;
};

TEST(FrameCheck, ClassifiesTheFramesOfAStart) {
  const Rgb page{10, 10, 12};
  const std::vector<Case> cases = {
      {"web view white", [](int, int) { return Rgb{255, 255, 255}; }, Paint::none},
      {"toolkit background", [](int, int) { return Rgb{246, 245, 244}; }, Paint::none},
      {"root weave beneath", [](int x, int y) { return (x + y) % 2 ? Rgb{} : Rgb{255, 255, 255}; },
       Paint::none},
      {"unpainted black", [](int, int) { return Rgb{0, 0, 0}; }, Paint::none},
      {"page half drawn", [&](int, int y) { return y < 270 ? page : Rgb{255, 255, 255}; },
       Paint::none},
      {"empty dark page", [&](int, int) { return page; }, Paint::page},
      {"dark page with a few light pixels",
       [&](int x, int) { return x < 40 ? Rgb{200, 200, 200} : page; }, Paint::page},
      {"splash gradient",
       [](int x, int y) {
         const auto d = static_cast<std::uint8_t>(22 - (x * 17) / 900 + (y % 3));
         return Rgb{d, static_cast<std::uint8_t>(d - 3), static_cast<std::uint8_t>(d - 4)};
       },
       Paint::splash},
  };
  for (const auto& c : cases) {
    const FrameStats stats = frame_stats(900, 540, 4, c.pixel);
    EXPECT_EQ(stats.samples, 225u * 135u) << c.name;
    EXPECT_EQ(classify(stats), c.expected) << c.name;
  }
}

TEST(FrameCheck, NoSamplesIsNoPaint) {
  const FrameStats stats = frame_stats(0, 0, 4, [](int, int) { return Rgb{10, 10, 12}; });
  EXPECT_EQ(stats.samples, 0u);
  EXPECT_EQ(classify(stats), Paint::none);
}

}  // namespace
}  // namespace velmora::bench
