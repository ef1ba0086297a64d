#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "update/update_log.hpp"

// Where a manifest's signature is found: at the manifest's address plus ".minisig", and for
// "latest.json" in "latest.json.minisig" beside it.
namespace velmora::update {

// The signature served for the manifest at `manifest_url`, asked with the manifest's client;
// nullopt when there is none (the failure logged).
std::optional<std::string> fetch_manifest_signature(net::HttpClient& http,
                                                    const std::string& manifest_url,
                                                    const UpdateLog& log);

// The kept file beside the local manifest `manifest_file`, read by the kept-file rules.
std::optional<std::string> local_manifest_signature(const std::filesystem::path& manifest_file,
                                                    const UpdateLog& log);

}  // namespace velmora::update
