#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/package.hpp"

namespace velmora::update {

// One published version, always normalised before use.
struct UpdateManifest {
  std::string version;
  std::string date;
  std::vector<std::string> notes;
  std::string download_url;
  // Optional, for checking the downloaded file; only the native side uses them. Initialised here
  // so that a manifest written as {version, date, notes, url} needs nothing more.
  std::optional<std::string> signature = std::nullopt;  // the whole text of the ".minisig" file
  std::optional<std::string> sha256 = std::nullopt;     // lower-case hex
  std::optional<std::uint64_t> size = std::nullopt;     // bytes
  // Smaller forms of the executable ("packages"), and why any listed was left out.
  std::vector<Package> packages = {};
  std::vector<std::string> ignored_packages = {};

  bool operator==(const UpdateManifest&) const = default;
};

}  // namespace velmora::update
