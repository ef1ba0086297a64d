#include "update/install.hpp"

namespace velmora::update {

Status mark_downloaded(UpdateState& state, const std::string& tmp_path) {
  return state.downloaded.with([&](auto& slot) { slot = std::filesystem::path(tmp_path); });
}

Status apply_update(const host::AppHandle& /*app*/, UpdateState& state, bool /*hide_notes*/) {
  auto downloaded = state.downloaded.copy();
  if (!downloaded) return fail(downloaded.error());
  if (!downloaded->has_value()) return fail("Keine Update-Datei");
  // The installer is not built yet; refuse rather than report a success.
  return fail("Installation nicht verfügbar");
}

}  // namespace velmora::update
