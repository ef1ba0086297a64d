#include "update/check/install_id.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>

#include "platform/platform.hpp"
#include "platform/random.hpp"
#include "update/kept_files.hpp"

namespace velmora::update {
namespace {

constexpr std::uint64_t kMaxInstallIdBytes = 64;

}  // namespace

bool is_install_id(std::string_view text) {
  return text.size() == kInstallIdDigits && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::string> install_id(const std::filesystem::path& dir, const UpdateLog& log) {
  const auto file = dir / kInstallIdName;
  if (const auto text = read_kept_file(file, kMaxInstallIdBytes, log)) {
    std::string_view kept = *text;
    if (kept.ends_with('\n')) kept.remove_suffix(1);
    if (is_install_id(kept)) return std::string(kept);
    log(fmt::format("{}: malformed; a new install id is drawn", platform::display(file)));
  }
  std::array<std::uint8_t, kInstallIdDigits / 2> bits{};
  if (const auto drawn = platform::random_bytes(bits); !drawn) {
    log(fmt::format("install id not drawn: {}", drawn.error()));
    return std::nullopt;
  }
  std::string id;
  for (const auto b : bits) id += fmt::format("{:02x}", b);
  if (const auto kept = platform::write_file(file, id + "\n", platform::FileAccess::owner); !kept) {
    log(fmt::format("{}: {}; not in any roll-out this start", platform::display(file),
                    kept.error()));
    return std::nullopt;
  }
  return id;
}

}  // namespace velmora::update
