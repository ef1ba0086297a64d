#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::update {

// One published version, always normalised before use.
struct UpdateManifest {
  std::string version;
  std::string date;
  std::vector<std::string> notes;
  std::string download_url;
  // The file's size in bytes, when the manifest gives it.
  std::optional<std::uint64_t> size = std::nullopt;

  bool operator==(const UpdateManifest&) const = default;
};

// Members in the order "version", "date", "notes", "download_url".
nlohmann::ordered_json to_ordered_json(const UpdateManifest& manifest);

}  // namespace velmora::update
