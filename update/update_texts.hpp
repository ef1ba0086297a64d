#pragma once

#include <string_view>

// The German texts more than one room of the update service shows the user; each room keeps its
// own in one place (download/download_texts.hpp, trust/release_verify.hpp).
namespace velmora::update {

// What installing says when it has no file it may install: none downloaded and verified, one
// that cannot be read again, or a path that the installer could not carry unchanged.
inline constexpr std::string_view kNoUpdateFile = "Keine Update-Datei";

// The running executable's path names no folder to keep the update files in.
inline constexpr std::string_view kNoExecutableDir = "exe dir fehlt";

}  // namespace velmora::update
