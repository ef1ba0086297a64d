/*
 * Splits an address with libcurl's URL parser and brings scheme and host into one form, so that
 * callers can compare them as plain text.
 */
#include "net/url_parts.hpp"

#include <curl/curl.h>

#include <memory>

namespace velmora::net {
namespace {

std::string url_part(CURLU* u, CURLUPart which) {
  char* raw = nullptr;
  // A part the address lacks is reported as an error, so it comes back as an empty string.
  if (curl_url_get(u, which, &raw, 0) != CURLUE_OK || !raw) return {};
  std::string out(raw);
  // The caller owns the string libcurl returns, so it is copied first and then freed.
  curl_free(raw);
  return out;
}

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<UrlParts> url_parts(const std::string& url) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  std::string host = url_part(u.get(), CURLUPART_HOST);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  UrlParts parts{ascii_lower(url_part(u.get(), CURLUPART_SCHEME)), ascii_lower(host),
                 url_part(u.get(), CURLUPART_PORT)};
  if (parts.scheme.empty() || parts.host.empty()) return std::nullopt;
  return parts;
}

}  // namespace velmora::net
