#include "update/check/manifest_signature_fetch.hpp"

#include <fmt/format.h>

#include "update/check/response_body.hpp"
#include "update/kept_files.hpp"
#include "update/trust/manifest_signature.hpp"

namespace velmora::update {

std::optional<std::string> fetch_manifest_signature(net::HttpClient& http,
                                                    const std::string& manifest_url,
                                                    const UpdateLog& log) {
  const std::string url = manifest_url + std::string(kManifestSignatureSuffix);
  auto response = http.get(url);
  if (!response) {
    log(fmt::format("GET {} err: {}", url, response.error().message));
    return std::nullopt;
  }
  auto body = read_body(**response, kMaxManifestSignatureBytes);
  if (!body) {
    log(fmt::format("GET {} err: {}", url, body.error()));
    return std::nullopt;
  }
  return std::move(*body);
}

std::optional<std::string> local_manifest_signature(const std::filesystem::path& manifest_file,
                                                    const UpdateLog& log) {
  auto file = manifest_file;
  file += std::string(kManifestSignatureSuffix);
  return read_kept_file(file, kMaxManifestSignatureBytes, log);
}

}  // namespace velmora::update
