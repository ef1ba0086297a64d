#pragma once

// The frame header reader, for tests that look at what a frame asks for.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <fmt/format.h>
#include <stdexcept>
#include <string>
#include <string_view>

// zstd frames as a publisher makes them, by the library the zstd command line tool is built on.
namespace velmora::update {

// `data` compressed at level 19, with `prefix` as its reference (a patch) when not empty.
// `window_log` forces the window the frame asks for; then the size is not written into the
// frame, so that the encoder cannot shrink the window to fit.
inline std::string zstd_frame(std::string_view data, std::string_view prefix = {},
                              int window_log = 0) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 19);
  if (window_log != 0) ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
  if (!prefix.empty()) ZSTD_CCtx_refPrefix(cctx, prefix.data(), prefix.size());
  std::string out(ZSTD_compressBound(data.size()) + 64, '\0');
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{data.data(), data.size(), 0};
  std::size_t left = 0;
  if (window_log != 0) {
    // A first call that does not end the frame: the encoder does not know the size.
    left = ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_continue);
  }
  do {
    left = ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_end);
  } while (!ZSTD_isError(left) && left != 0);
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
  out.resize(output.pos);
  return out;
}

// Bytes that compress somewhat, as an executable does.
inline std::string program_bytes(std::size_t size, unsigned seed) {
  std::string bytes;
  unsigned state = seed;
  while (bytes.size() < size) {
    state = state * 1103515245u + 12345u;
    bytes += fmt::format("{:08x}", state >> 8);
    bytes += static_cast<char>(state >> 24);
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace velmora::update
