#include "shell/page_json.hpp"

#include <nlohmann/json.hpp>

namespace velmora::shell {
namespace {

using nlohmann::json;

// The members the page sees, written in this order; a sorted object keeps its own.
template <class Json>
Json page_manifest(const update::UpdateManifest& manifest) {
  Json j;
  j["version"] = manifest.version;
  j["date"] = manifest.date;
  j["notes"] = manifest.notes;
  j["download_url"] = manifest.download_url;
  return j;
}

}  // namespace

std::string boot_state_json(const update::BootState& boot) {
  nlohmann::ordered_json j;
  j["mode"] = boot.mode;
  j["version"] = boot.version;
  j["manifest"] = boot.manifest ? page_manifest<nlohmann::ordered_json>(*boot.manifest)
                                : nlohmann::ordered_json(nullptr);
  return j.dump();
}

std::string progress_payload(const update::DownloadProgress& progress) {
  nlohmann::ordered_json j;
  j["pct"] = progress.pct;
  j["loaded"] = progress.loaded;
  j["total"] = progress.total;
  return j.dump();
}

std::string ready_payload(const update::DownloadReady& ready) {
  // A sorted map: "manifest" before "tmpPath", and the manifest's members by name.
  json j;
  j["tmpPath"] = ready.verified_download;
  j["manifest"] = page_manifest<json>(ready.manifest);
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string error_payload(std::string_view message) {
  return json(message).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace velmora::shell
