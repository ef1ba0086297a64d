/*
 * Compresses and decodes single zstd frames in memory, either alone or as a patch against a
 * reference. Both directions use the streaming calls and share kMaxWindowLog, so a patch whose
 * window the decoder would refuse is not made. decompress_frame depends on the content size that
 * compress_frame puts into the frame, and needs the same reference bytes that the patch was made
 * with.
 */
#include "tools/release/zstd_frames.hpp"

#include <zstd.h>

#include <fmt/format.h>
#include <bit>
#include <memory>

namespace velmora::release {
namespace {

constexpr int kLevel = 19;
// The smallest window log that zstd accepts; a lower value would make setParameter fail.
constexpr int kMinWindowLog = 10;

struct FreeCCtx {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct FreeDCtx {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// zstd returns errors inside the same size_t as its results, so each code passes through here
// before it is used as a count.
Status checked(std::size_t code, std::string_view what) {
  if (ZSTD_isError(code)) return fail(fmt::format("zstd: {}: {}", what, ZSTD_getErrorName(code)));
  return {};
}

}  // namespace

Result<std::string> compress_frame(std::string_view data, std::string_view reference) {
  std::unique_ptr<ZSTD_CCtx, FreeCCtx> context(ZSTD_createCCtx());
  if (!context) return fail("zstd: out of memory");
  ZSTD_CCtx* c = context.get();
  if (auto ok = checked(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kLevel), "level"); !ok)
    return fail(ok.error());
  if (auto ok = checked(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), "checksum"); !ok)
    return fail(ok.error());
  // Puts the size into the frame header, without which decompress_frame refuses the frame.
  if (auto ok = checked(ZSTD_CCtx_setPledgedSrcSize(c, data.size()), "size"); !ok)
    return fail(ok.error());
  if (!reference.empty()) {
    // The window spans the larger file twice over, as the command line's --patch-from sets it:
    // every part of the old file stays reachable while the new one is written.
    const std::size_t larger = std::max(data.size(), reference.size());
    // For 100,000,000 bytes bit_width is 27, so the window is 2^28 and still allowed. From 2^27
    // bytes (134,217,728) on it would be 2^29, which is refused. A 100-byte pair gives 8, raised
    // to kMinWindowLog below.
    const int window = static_cast<int>(std::bit_width(larger)) + 1;
    if (window > kMaxWindowLog) {
      return fail(
          fmt::format("a patch of files of {} bytes needs a window of 2^{}, above the "
                      "2^{} that launchers decode",
                      larger, window, kMaxWindowLog));
    }
    for (const auto& [parameter, value] :
         {std::pair{ZSTD_c_windowLog, std::max(window, kMinWindowLog)},
          std::pair{ZSTD_c_enableLongDistanceMatching, 1}}) {
      if (auto ok = checked(ZSTD_CCtx_setParameter(c, parameter, value), "window"); !ok)
        return fail(ok.error());
    }
    // zstd keeps a pointer to the prefix and does not copy it, so the reference must stay alive
    // until the loop below ends. It counts for the next frame only.
    if (auto ok = checked(ZSTD_CCtx_refPrefix(c, reference.data(), reference.size()), "prefix");
        !ok)
      return fail(ok.error());
  }
  std::string frame(ZSTD_compressBound(data.size()), '\0');
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  for (;;) {
    const std::size_t left = ZSTD_compressStream2(c, &out, &in, ZSTD_e_end);
    if (auto ok = checked(left, "compress"); !ok) return fail(ok.error());
    if (left == 0) break;
    // Data is still waiting but the buffer is full; going round again could never finish.
    if (out.pos == out.size) return fail("zstd: the frame outgrew its bound");
  }
  frame.resize(out.pos);
  return frame;
}

Result<std::string> decompress_frame(std::string_view frame, std::string_view reference,
                                     std::uint64_t max_size) {
  std::unique_ptr<ZSTD_DCtx, FreeDCtx> context(ZSTD_createDCtx());
  if (!context) return fail("zstd: out of memory");
  ZSTD_DCtx* d = context.get();
  // The streaming decoder's default limit is 2^27, so a patch with the largest permitted window
  // would fail without this.
  if (auto ok = checked(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kMaxWindowLog), "window");
      !ok)
    return fail(ok.error());
  if (!reference.empty()) {
    if (auto ok = checked(ZSTD_DCtx_refPrefix(d, reference.data(), reference.size()), "prefix");
        !ok)
      return fail(ok.error());
  }
  // The size is checked before the buffer is allocated, so a header that claims a huge size costs
  // no memory.
  const unsigned long long content = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN ||
      content > max_size)
    return fail("zstd: the frame does not give a size within the bound");
  // Streamed like the launchers decode, so that the window bound applies.
  std::string bytes(static_cast<std::size_t>(content), '\0');
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  ZSTD_outBuffer out{bytes.data(), bytes.size(), 0};
  for (;;) {
    const auto before = std::pair{in.pos, out.pos};
    const std::size_t left = ZSTD_decompressStream(d, &out, &in);
    if (auto ok = checked(left, "decompress"); !ok) return fail(ok.error());
    if (left == 0) break;
    // A call that neither reads input nor writes output will not do so next time either; without
    // this test a truncated frame would loop forever.
    if (before == std::pair{in.pos, out.pos}) return fail("zstd: the frame is cut short");
  }
  // Decoding stops at the end of the first frame, so a second frame or trailing bytes show up as
  // unread input.
  if (in.pos != in.size) return fail("zstd: bytes after the frame");
  bytes.resize(out.pos);
  return bytes;
}

}  // namespace velmora::release
