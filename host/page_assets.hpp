#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace velmora::host {

// One file of the page build, stored Brotli-compressed in the executable.
struct PageFile {
  std::string_view path;  // "/index.html", "/assets/index-….js", …
  std::span<const std::uint8_t> brotli;
};

struct PageFiles {
  std::span<const PageFile> files;
};

const PageFile* find_page_file(const PageFiles& files, std::string_view path);
Result<std::string> decompress(const PageFile& file);
// "text/html", "text/javascript", "text/css", "image/png", … by extension.
std::string_view content_type_for(std::string_view path);

}  // namespace velmora::host
