#pragma once

#include <atomic>
#include <filesystem>

#include "platform/result.hpp"

namespace velmora::shell {

// A freshly swapped-in launcher tells the installer waiting beside it that it started well:
// after the page's first command has been served (the page is up and the bridge works) it
// writes the empty marker "velmora-started" beside the executable. Only when "velmora.old" is
// there too, that is while an installer keeps the previous version to go back to. `done` makes
// it once per process.
void confirm_good_start(std::atomic<bool>& done, const Result<std::filesystem::path>& exe);

}  // namespace velmora::shell
