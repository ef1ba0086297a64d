#include "update/kept_files.hpp"

#include <fmt/format.h>
#include <mutex>
#include <set>

#include "platform/platform.hpp"

namespace velmora::update {

std::optional<std::string> read_kept_file(const std::filesystem::path& file, std::uint64_t limit,
                                          const UpdateLog& log) {
  auto text = platform::read_kept_file(file, limit);
  if (text) return std::move(*text);
  report_file_left_aside(file, text.error(), log);
  return std::nullopt;
}

void report_file_left_aside(const std::filesystem::path& file, std::string_view why,
                            const UpdateLog& log) {
  // A start meets the same file several times (the check, the install records); one line says it.
  static std::mutex mutex;
  static std::set<std::filesystem::path> reported;
  {
    const std::lock_guard lock(mutex);
    if (!reported.insert(file).second) return;
  }
  log(fmt::format("{}: {}; treated as absent", platform::display(file), why));
}

}  // namespace velmora::update
