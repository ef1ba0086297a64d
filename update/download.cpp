#include "update/download.hpp"

namespace velmora::update {

Status start_download(const host::AppHandle& /*app*/, UpdateState& state) {
  auto pending = state.pending.copy();
  if (!pending) return fail(pending.error());
  if (!pending->has_value()) return fail("Kein Update ausstehend");
  // The download worker is not built yet; say so instead of pretending to have started it.
  return fail("Download nicht verfügbar");
}

}  // namespace velmora::update
