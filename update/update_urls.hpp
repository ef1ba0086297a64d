#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "update/update_files.hpp"
#include "update/update_manifest.hpp"

// The addresses the updater asks for.
namespace velmora::update {

// UPDATE_BASE_URL + "/version/" + version + "/" + executable name; the version goes in verbatim.
std::string default_download_url(std::string_view version, const UpdateFileNames& files = kFiles);

// The manifest's URL as stored unless it is blank, else the default address of its version.
std::string download_url(const UpdateManifest& manifest);

// The addresses a request for `url` tries, in order: the URL itself, then for "http://" the same
// address over "https://". Never the other way: a secure address is not retried in the clear.
std::vector<std::string> request_candidates(const std::string& url);

}  // namespace velmora::update
