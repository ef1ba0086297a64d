#include "update/check/package_reader.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "platform/result.hpp"
#include "update/version.hpp"

namespace velmora::update {
namespace {

using nlohmann::json;

bool is_sha256(const std::string& text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A member's string, when it is one; nullopt when it is missing; refused otherwise.
Result<std::optional<std::string>> string_member(const json& object, std::string_view key) {
  const auto member = object.find(key);
  if (member == object.end()) return std::nullopt;
  if (!member->is_string()) return fail(fmt::format("member \"{}\" has the wrong type", key));
  return member->get<std::string>();
}

Result<std::string> required_string(const json& object, std::string_view key) {
  auto text = string_member(object, key);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return fail(fmt::format("member \"{}\" is missing", key));
  return std::move(**text);
}

Result<std::string> digest_member(const json& object, std::string_view key) {
  auto text = required_string(object, key);
  if (text && !is_sha256(*text))
    return fail(fmt::format("member \"{}\" is no SHA-256 in lower-case hex", key));
  return text;
}

Result<Package> read_package(const json& value) {
  if (!value.is_object()) return fail("not an object");
  Package package;
  auto url = required_string(value, "url");
  if (!url) return fail(std::move(url.error()));
  // The same transport as the executable's own address may ask for: an encrypted one only, as
  // nothing is ever retried in the clear for a package.
  if (!url->starts_with("https://")) return fail("member \"url\" is no https address");
  package.url = std::move(*url);
  const auto size = value.find("size");
  if (size == value.end()) return fail("member \"size\" is missing");
  if (!size->is_number_unsigned()) return fail("member \"size\" has the wrong type");
  package.size = size->get<std::uint64_t>();
  auto sha256 = digest_member(value, "sha256");
  if (!sha256) return fail(std::move(sha256.error()));
  package.sha256 = std::move(*sha256);

  auto from = string_member(value, "from");
  if (!from) return fail(std::move(from.error()));
  const bool names_digest = value.contains("from_sha256");
  if (!*from && !names_digest) return package;
  if (!*from) return fail("member \"from\" is missing");
  if (!parse_version(bare_version(**from))) return fail("member \"from\" is no version");
  auto from_sha256 = digest_member(value, "from_sha256");
  if (!from_sha256) return fail(std::move(from_sha256.error()));
  package.from = std::string(bare_version(**from));
  package.from_sha256 = std::move(*from_sha256);
  return package;
}

}  // namespace

PackageList read_packages(const json& value) {
  PackageList list;
  if (!value.is_array()) {
    list.ignored.push_back("\"packages\" is not an array");
    return list;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i == kMaxPackages) {
      list.ignored.push_back(fmt::format("packages after the first {} ignored", kMaxPackages));
      break;
    }
    auto package = read_package(value[i]);
    if (package) {
      list.packages.push_back(std::move(*package));
    } else {
      list.ignored.push_back(fmt::format("package {} ignored: {}", i + 1, package.error()));
    }
  }
  return list;
}

}  // namespace velmora::update
