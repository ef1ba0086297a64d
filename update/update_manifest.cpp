#include "update/update_manifest.hpp"

namespace velmora::update {
namespace {

// Written in this order; a sorted object keeps its own.
template <class Json>
Json page_members(const UpdateManifest& manifest) {
  Json j;
  j["version"] = manifest.version;
  j["date"] = manifest.date;
  j["notes"] = manifest.notes;
  j["download_url"] = manifest.download_url;
  return j;
}

}  // namespace

nlohmann::ordered_json to_ordered_json(const UpdateManifest& manifest) {
  return page_members<nlohmann::ordered_json>(manifest);
}

nlohmann::json to_sorted_json(const UpdateManifest& manifest) {
  return page_members<nlohmann::json>(manifest);
}

}  // namespace velmora::update
