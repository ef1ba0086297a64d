/*
 * Samples a frame on a grid and decides from the share of dark samples and the number of distinct
 * colours what is painted.
 */
#include "frame_check.hpp"

#include <unordered_set>

namespace velmora::bench {
namespace {

constexpr int kDarkLimit = 40;
constexpr std::size_t kSplashColours = 8;

bool is_dark(Rgb c) {
  // Pure black is not dark here, so an all-black frame classifies as none.
  const bool black = c.r == 0 && c.g == 0 && c.b == 0;
  return !black && c.r <= kDarkLimit && c.g <= kDarkLimit && c.b <= kDarkLimit;
}

}  // namespace

FrameStats frame_stats(int width, int height, int step, const std::function<Rgb(int, int)>& pixel) {
  FrameStats stats;
  std::unordered_set<std::uint32_t> seen;
  // Samples sit mid-cell: step 10 reads 5, 15, 25. The step must be positive or the loops never
  // advance.
  for (int y = step / 2; y < height; y += step) {
    for (int x = step / 2; x < width; x += step) {
      const Rgb c = pixel(x, y);
      ++stats.samples;
      if (is_dark(c)) ++stats.dark;
      seen.insert((std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b);
    }
  }
  stats.colours = seen.size();
  return stats;
}

Paint classify(const FrameStats& stats) {
  // Nine in ten samples dark: a frame only partly drawn does not count yet.
  if (stats.samples == 0 || stats.dark * 10 < stats.samples * 9) return Paint::none;
  return stats.colours >= kSplashColours ? Paint::splash : Paint::page;
}

}  // namespace velmora::bench
