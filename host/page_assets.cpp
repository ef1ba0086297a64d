/*
 * Looks up a page file by its path, unpacks its Brotli data into memory and picks a content type
 * from the path's ending. The functions share no state: a caller finds the entry, hands it to
 * decompress, and asks for the type with the path alone.
 */
#include "host/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace velmora::host {

const PageFile* find_page_file(const PageFiles& files, std::string_view path) {
  // Compares whole paths, leading slash and letter case included. The result points into the table
  // behind the span, so it is good only as long as that table.
  const auto it = std::ranges::find(files.files, path, &PageFile::path);
  return it == files.files.end() ? nullptr : &*it;
}

Result<std::string> decompress(const PageFile& file) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return fail("brotli: out of memory");
  std::string out;
  std::size_t avail_in = file.brotli.size();
  const std::uint8_t* next_in = file.brotli.data();
  std::array<std::uint8_t, 65536> chunk{};
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The input is handed over whole, so another round is needed only for more output. Truncated
  // data ends the loop asking for more input, which counts as corrupt below.
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    rc = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (rc != BROTLI_DECODER_RESULT_SUCCESS) return fail("brotli: corrupt page file");
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace velmora::host
