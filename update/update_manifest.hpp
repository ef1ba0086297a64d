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
  // Optional, for checking the downloaded file; they stay on the native side. Initialised here
  // so that a manifest written as {version, date, notes, url} needs nothing more.
  std::optional<std::string> signature = std::nullopt;  // the whole text of the ".minisig" file
  std::optional<std::string> sha256 = std::nullopt;     // lower-case hex
  std::optional<std::uint64_t> size = std::nullopt;     // bytes

  bool operator==(const UpdateManifest&) const = default;
};

// The four members the page sees ("signature", "sha256" and "size" never go to the page), in the
// order "version", "date", "notes", "download_url" (the boot state) or sorted by name (the
// "update-ready" event).
nlohmann::ordered_json to_ordered_json(const UpdateManifest& manifest);
nlohmann::json to_sorted_json(const UpdateManifest& manifest);

}  // namespace velmora::update
