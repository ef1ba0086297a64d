#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.hpp"

// Where the launcher's executable lives for the updater: its public name. The new version an
// installer starts runs from the verified download's name ("velmora_update") until its start is
// confirmed, and only then does the installer move it over the public name, so that nothing
// unconfirmed is ever there and a cut-off install needs none of the new build's code to be
// undone. That process checks, downloads and installs for the public name from its first step.
namespace velmora::update {

// Set by the installer in the environment of the new version it starts, and of no other process,
// to the path of the executable it is to replace.
inline constexpr std::string_view kInstallStartVariable = "VELMORA_INSTALL_START";

// The public executable: beside `running`, under the file name of `named`, when `running` is the
// verified download's name and `named` names a file; otherwise `running` itself. Only the file
// name is taken: the variable cannot lead the updater to another folder.
Result<std::filesystem::path> public_exe(const Result<std::filesystem::path>& running,
                                         const std::optional<std::filesystem::path>& named);

// This process's public executable, from platform::current_exe and the variable, read once.
Result<std::filesystem::path> launcher_exe();

// Whether this process was started from the verified download's name and its file has not been
// moved to the public name yet.
bool runs_before_its_move();

}  // namespace velmora::update
