#pragma once

#include <cstdint>
#include <span>

#include "platform/result.hpp"
#include "update/download/digest_pipeline.hpp"
#include "update/download/staged_file.hpp"

namespace velmora::update {

// The largest decoder window a package may ask for, as a power of two: what it costs in memory
// is bounded whatever a server sends.
inline constexpr int kPackageWindowLogMax = 28;

// Decodes one zstd frame, `frame`, into `out`, with `reference` (the running executable, empty
// for a compressed executable) as its prefix, as "zstd --patch-from" makes it. The output goes
// through `digests` as it is written and may have at most `max_size` bytes; the frame must end
// exactly where `frame` does. The error is a German text.
Status rebuild_executable(std::span<const char> frame, std::span<const char> reference,
                          StagedFile& out, DigestPipeline& digests, std::uint64_t max_size,
                          int window_log_max = kPackageWindowLogMax);

}  // namespace velmora::update
