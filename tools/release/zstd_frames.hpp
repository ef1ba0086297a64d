#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

// zstd frames as the launchers decode them (libzstd): an executable compressed, or a patch made
// against an older executable given as the reference prefix, the way `zstd -19 --patch-from=OLD
// NEW` makes one.
namespace velmora::release {

// The largest window a launcher's decoder accepts (ZSTD_d_windowLogMax).
inline constexpr int kMaxWindowLog = 28;

// `data` compressed at level 19 with its size and checksum in the frame; with a non-empty
// `reference`, against it as the prefix, with a window that spans the larger of the two files
// (at most 2^kMaxWindowLog) and long-distance matching, as zstd's command line does for
// --patch-from.
Result<std::string> compress_frame(std::string_view data, std::string_view reference = {});

// The frame decoded against `reference` (empty: none), with the launchers' window bound; at most
// `max_size` bytes.
Result<std::string> decompress_frame(std::string_view frame, std::string_view reference,
                                     std::uint64_t max_size);

}  // namespace velmora::release
