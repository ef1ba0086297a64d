#include "update/file_digester.hpp"

#include <fmt/format.h>

namespace velmora::update {

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Padding keeps leading zeros: 10 becomes "0a", not "a".
  for (const std::uint8_t b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace velmora::update
