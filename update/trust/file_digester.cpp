/*
 * Holds the parts that do not depend on the hash library: feeding both lanes from one call, and
 * writing digests as hex.
 */
#include "update/trust/file_digester.hpp"

#include <fmt/format.h>

namespace velmora::update {

void FileDigester::update(std::string_view bytes) {
  update(Lane::blake2b_and_size, bytes);
  update(Lane::sha256, bytes);
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace velmora::update
