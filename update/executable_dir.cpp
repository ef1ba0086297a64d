#include "update/executable_dir.hpp"

#include "update/update_texts.hpp"

namespace velmora::update {

Result<std::filesystem::path> executable_dir(const Result<std::filesystem::path>& executable) {
  if (!executable) return fail(executable.error());
  std::filesystem::path dir = executable->parent_path();
  if (dir.empty()) return fail(std::string(kNoExecutableDir));
  return dir;
}

}  // namespace velmora::update
