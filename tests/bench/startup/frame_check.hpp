#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velmora::bench {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

struct FrameStats {
  std::size_t samples = 0;
  std::size_t dark = 0;     // samples of a painted dark page: every channel ≤ 40, not pure black
  std::size_t colours = 0;  // distinct colours among the samples
};

// What a frame of the window shows. Before the page is drawn the window is light (the web view's
// white, the toolkit's background) or shows what lay beneath it; both pages are dark (#0a0a0c);
// the splash is a dark radial gradient, so it adds many shades where the empty page has one.
enum class Paint { none, page, splash };

// Looks at every `step`-th pixel in both directions.
FrameStats frame_stats(int width, int height, int step, const std::function<Rgb(int, int)>& pixel);
Paint classify(const FrameStats& stats);

}  // namespace velmora::bench
