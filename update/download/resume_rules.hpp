#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a broken download asks for the rest of the same file, and how it knows that the answer is
// the rest of that file.
namespace velmora::update {

// What guards a range request: the first answer's "ETag" when it is strong (a weak one never
// matches an "If-Range"), else its "Last-Modified"; nullopt when neither can be sent back as is.
std::optional<std::string> resume_validator(const std::optional<std::string>& etag,
                                            const std::optional<std::string>& last_modified);

// The header lines asking for the file from byte `from` on, only if it is still `validator`.
std::vector<std::string> resume_header_lines(std::uint64_t from, const std::string& validator);

// A "Content-Range: bytes first-last/complete" value; `complete` is unset for "*".
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> complete;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// Whether a part (status 206) with these headers carries the bytes from `loaded` on of the file of
// `total` bytes (0: length unknown) that `validator` names.
bool continues_file(const std::optional<std::string>& content_range,
                    const std::optional<std::string>& etag, std::uint64_t loaded,
                    std::uint64_t total, const std::string& validator);

}  // namespace velmora::update
