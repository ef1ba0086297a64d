// libFuzzer target for the readers of "updater.json", "latest.json", server answers and release
// signatures.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text.hpp"
#include "update/check/manifest.hpp"
#include "update/check/manifest_steering.hpp"
#include "update/check/update_config.hpp"
#include "update/download/package_choice.hpp"
#include "update/trust/minisign.hpp"
#include "update/unicode_text.hpp"
#include "update/version.hpp"
#include "update/version_info.hpp"

namespace {

using namespace velmora;
using namespace velmora::update;

void require(bool ok) {
  if (!ok) std::abort();
}

// The log's head must stay one quoted line of valid UTF-8.
void check_head(std::string_view text) {
  const std::string head = quoted_head(text, 80);
  require(head.size() >= 2 && head.front() == '"' && head.back() == '"');
  require(is_valid_utf8(head));
  for (const char c : head) {
    const auto b = static_cast<unsigned char>(c);
    require(b >= 0x20 && b != 0x7F);
  }
}

void check_manifest(const UpdateManifest& m) {
  const UpdateManifest n = normalize_manifest(m);
  require(!n.download_url.empty());
  require(!n.version.starts_with('v'));
  require(n.date == m.date && n.notes == m.notes);
  if (const auto version = parse_version(n.version))
    (void)is_newer_version(*version, running_version(LOCAL_VERSION));
  // Only well-formed packages are kept, and every choice ends with the executable itself.
  for (const auto& p : m.packages) {
    require(p.url.starts_with("https://") && p.sha256.size() == 64);
    require(p.from.has_value() == p.from_sha256.has_value());
  }
  const auto choices = package_choices(n, {std::string(LOCAL_VERSION), std::string(64, 'a')});
  require(!choices.empty() && choices.size() <= 3 && choices.back().kind == PackageKind::full);
}

// A signature and a key as they may arrive: whatever parses must verify, or not, without harm.
void check_signature(std::string_view raw) {
  namespace minisign = velmora::update::minisign;
  if (const auto key = minisign::parse_public_key(raw)) require(key->id.size() == 8);
  const auto signature = minisign::parse_signature(raw);
  if (!signature) return;
  require(signature->trusted_comment.find('\n') == std::string::npos);
  static const auto key =
      minisign::parse_public_key("RWQPnpoOlpn04sr2DCh7DQD3sb6hai+UbVEeVjnRpXY6Dme7gbBSkMQx");
  require(key.has_value());
  minisign::PublicKey same_id = *key;
  same_id.id = signature->key_id;  // so that the checks get past the key id
  (void)minisign::trusted_comment_is_signed(*signature, same_id);
  (void)minisign::verify_prehashed(*signature, same_id, minisign::PrehashDigest{});
  (void)minisign::verify_legacy(*signature, same_id, {});
  for (const std::string_view item : {"version", "file"}) {
    if (const auto value = minisign::trusted_item(signature->trusted_comment, item))
      require(value->find_first_of(" \t") == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  // Files read from the assets directory.
  if (const auto config = parse_updater_config(raw)) (void)choose_manifest_url(config);
  if (const auto local = parse_manifest_strict(raw)) {
    const auto answer = parse_server_manifest(raw);
    require(answer && *answer == *local);  // the strict form always comes first
    check_manifest(*local);
  }
  if (const auto steering = parse_steering(raw); steering && steering->rollout) {
    const auto& rollout = *steering->rollout;
    require(!rollout.percent || (*rollout.percent >= 0 && *rollout.percent <= 100));
    require(rollout.start.has_value() == rollout.hours.has_value());
  }

  // A server answer, prepared as the fetch prepares it.
  const std::string decoded = utf8_lossy(raw);
  const std::string_view text = strip_leading_bom(trim_unicode_space(decoded));
  check_head(text);
  if (const auto answer = parse_server_manifest(text)) {
    check_manifest(*answer);
    if (answer->signature) check_signature(*answer->signature);
  }

  check_signature(raw);
  return 0;
}
