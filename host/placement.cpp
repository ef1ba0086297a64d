#include "host/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::host {
namespace {

// Floor of half the slack, in 64 bits so that no combination of sizes overflows.
std::int32_t centred(std::int32_t origin, std::uint32_t extent, std::int32_t size) {
  const std::int64_t slack = std::max<std::int64_t>(std::int64_t{extent} - size, 0);
  const std::int64_t v = std::int64_t{origin} + slack / 2;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

PhysicalPosition centred_on(const Monitor& monitor, std::int32_t width, std::int32_t height) {
  return {centred(monitor.position.x, monitor.size.width, width),
          centred(monitor.position.y, monitor.size.height, height)};
}

std::int32_t to_physical(double logical, double scale) {
  const double v = std::round(logical * scale);  // halves away from zero
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

std::int32_t window_extent(double logical, double scale) {
  if (!std::isfinite(logical * scale)) return 1;
  return std::clamp(to_physical(logical, scale), 1, 1'000'000);
}

}  // namespace velmora::host
