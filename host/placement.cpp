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

namespace {

bool work_area_known(const Monitor& m) {
  return m.work_area_size.width > 0 && m.work_area_size.height > 0;
}

std::int32_t at_most(std::int32_t size, std::uint32_t limit) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(size, limit));
}

}  // namespace

PhysicalRect stage_on(const Monitor& monitor, std::int32_t width, std::int32_t height) {
  const auto& work = monitor.work_area_size;
  if (!work_area_known(monitor) ||
      (std::int64_t{width} <= work.width && std::int64_t{height} <= work.height))
    return {centred_on(monitor, width, height), width, height};
  const std::int32_t w = at_most(width, work.width);
  const std::int32_t h = at_most(height, work.height);
  return {{centred(monitor.work_area_position.x, work.width, w),
           centred(monitor.work_area_position.y, work.height, h)},
          w,
          h};
}

PhysicalSize minimum_on(const Monitor& monitor, std::int32_t width, std::int32_t height) {
  const auto clamp = [&](std::int32_t v, std::uint32_t limit) {
    const std::int32_t positive = std::max(v, 0);
    return static_cast<std::uint32_t>(work_area_known(monitor) ? at_most(positive, limit)
                                                               : positive);
  };
  return {clamp(width, monitor.work_area_size.width), clamp(height, monitor.work_area_size.height)};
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
