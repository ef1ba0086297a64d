#pragma once

#include <cstdint>
#include <span>

#include "platform/result.hpp"

namespace velmora::platform {

// Fills `out` from the system's cryptographic generator (Linux: getrandom; Windows:
// BCryptGenRandom). Fails only when the system refuses; nothing is then to be trusted in `out`.
Status random_bytes(std::span<std::uint8_t> out);

}  // namespace velmora::platform
