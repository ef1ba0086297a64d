/*
 * Builds download and request addresses, preferring the one a manifest carries and otherwise
 * composing it from the base address, the version and the executable name.
 */
#include "update/update_urls.hpp"

#include "update/unicode_text.hpp"
#include "update/version_info.hpp"

namespace velmora::update {

std::string default_download_url(std::string_view version, const UpdateFileNames& files) {
  std::string url(UPDATE_BASE_URL);
  url += "/version/";
  url += version;
  url += '/';
  url += files.executable;
  return url;
}

std::string download_url(const UpdateManifest& manifest) {
  // The trimmed view serves the blank test alone.
  if (!trim_unicode_space(manifest.download_url).empty()) return manifest.download_url;
  return default_download_url(manifest.version);
}

std::vector<std::string> request_candidates(const std::string& url) {
  constexpr std::string_view kHttp = "http://";
  std::vector<std::string> candidates{url};
  // The match is case-sensitive, and any other scheme leaves the single candidate.
  if (url.starts_with(kHttp)) candidates.push_back("https://" + url.substr(kHttp.size()));
  return candidates;
}

}  // namespace velmora::update
