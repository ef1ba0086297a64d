/*
 * Decides from the counted outcomes whether the version in a manifest is rolled back too often,
 * and if so writes the manifest back paused. The share is tested first, then whether it is paused
 * already, so a write happens only when both tests call for it.
 */
#include "tools/release/halt_rollout.hpp"

#include <fmt/format.h>

#include "tools/release/manifest_output.hpp"
#include "tools/release/rollout.hpp"

namespace velmora::release {

Result<HaltDecision> halt_if_above(const ReportCounts& counts, double limit_percent,
                                   const std::filesystem::path& manifest_file,
                                   const std::optional<std::filesystem::path>& secret_key,
                                   Clock::time_point now, std::FILE* messages) {
  auto manifest = read_manifest_file(manifest_file);
  if (!manifest) return fail(manifest.error());
  const auto version = manifest->find("version");
  if (version == manifest->end() || !version->is_string())
    return fail(fmt::format("{}: not a manifest (no \"version\")", manifest_file.string()));
  const Share share = rolled_back_share(counts, version->get<std::string>());
  // The percentage is rounded for display only: 504 of 10000 against a limit of 5 reads "5.0 %"
  // and still halts.
  const std::string how =
      fmt::format("{} of {} outcomes of {} rolled back ({:.1f} %, limit {} %)", share.rolled_back,
                  share.total, version->get<std::string>(), share.percent(), limit_percent);
  // With no outcomes for this version the share is never above the limit, so the manifest stays as
  // it is.
  if (!share.above(limit_percent)) return HaltDecision{false, "not halted: " + how};
  if (is_paused(*manifest))
    return HaltDecision{false, fmt::format("already paused: {}: {}", manifest_file.string(), how)};
  // The manifest is moved from here on, and `version` points into it, which is why `how` is built
  // earlier.
  auto paused = change_rollout(std::move(*manifest), {RolloutChange::Kind::pause}, now);
  if (!paused) return fail(fmt::format("{}: {}", manifest_file.string(), paused.error()));
  if (auto written = write_manifest(manifest_file, paused->text,
                                    manifest_comment(paused->channel, paused->published),
                                    secret_key, messages);
      !written)
    return fail(written.error());
  return HaltDecision{true, fmt::format("halted: {} paused: {}", manifest_file.string(), how)};
}

}  // namespace velmora::release
