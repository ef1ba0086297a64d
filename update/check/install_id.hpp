#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/update_log.hpp"

// The install's own random id, the seed of its place in every phased roll-out. It never leaves
// the machine: only the point it gives for a version is used, and only here.
namespace velmora::update {

inline constexpr std::string_view kInstallIdName = "velmora-install-id";
// 128 bits as 32 lowercase hexadecimal digits, then an optional line feed.
inline constexpr std::size_t kInstallIdDigits = 32;

// Whether `text` is an id in its kept form (without the line feed).
bool is_install_id(std::string_view text);

// The id kept in `dir`; when there is none, or it cannot be read or is malformed, a new one from
// the system's generator, kept for the owner only (0600). nullopt when no id can be kept (logged):
// an id drawn afresh at every start would, over enough starts, put the install in every roll-out.
std::optional<std::string> install_id(const std::filesystem::path& dir, const UpdateLog& log);

}  // namespace velmora::update
