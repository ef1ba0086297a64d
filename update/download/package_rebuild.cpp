#include "update/download/package_rebuild.hpp"

#include <fmt/format.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <memory>

namespace velmora::update {
namespace {

struct FreeDctx {
  void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

std::string zstd_text(std::size_t code) {
  if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge)
    return "Paket: Fenster zu groß";
  return fmt::format("Paket beschädigt: {}", ZSTD_getErrorName(code));
}

}  // namespace

Status rebuild_executable(std::span<const char> frame, std::span<const char> reference,
                          StagedFile& out, DigestPipeline& digests, std::uint64_t max_size,
                          int window_log_max) {
  std::unique_ptr<ZSTD_DCtx, FreeDctx> dctx(ZSTD_createDCtx());
  if (!dctx) return fail("Paket: kein Speicher");
  if (const auto set = ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, window_log_max);
      ZSTD_isError(set)) {
    return fail(zstd_text(set));
  }
  // The prefix is referenced, not copied: the mapped executable stays in the system's cache.
  if (!reference.empty()) {
    if (const auto ref = ZSTD_DCtx_refPrefix(dctx.get(), reference.data(), reference.size());
        ZSTD_isError(ref)) {
      return fail(zstd_text(ref));
    }
  }
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::uint64_t written = 0;
  for (;;) {
    const std::span<char> space = digests.space();
    ZSTD_outBuffer output{space.data(), space.size(), 0};
    const std::size_t left = ZSTD_decompressStream(dctx.get(), &output, &in);
    if (ZSTD_isError(left)) return fail(zstd_text(left));
    if (output.pos > max_size - written) return fail("Paket: Ergebnis zu groß");
    if (output.pos > 0) {
      if (auto w = out.write_all(std::string_view(space.data(), output.pos)); !w)
        return fail(fmt::format("Schreiben: {}", w.error()));
      digests.filled(output.pos);
      written += output.pos;
    }
    if (left == 0) {
      // One frame and nothing after it: a second frame would be decoded without the prefix.
      if (in.pos != in.size) return fail("Paket: Daten nach dem Ende");
      return {};
    }
    // Nothing left to give, nothing more to come out: the frame was cut short.
    if (in.pos == in.size && output.pos < output.size) return fail("Paket unvollständig");
  }
}

}  // namespace velmora::update
