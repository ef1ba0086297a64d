#pragma once

#include <filesystem>
#include <optional>

namespace velmora::host {

// The resource directory every backend reports (App::resource_dir): the folder of the running
// executable; nothing when that cannot be known.
std::optional<std::filesystem::path> executable_resource_dir();

}  // namespace velmora::host
