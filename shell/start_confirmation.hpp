#pragma once

#include <filesystem>

#include "platform/result.hpp"

namespace velmora::shell {

// A freshly swapped-in launcher tells the installer waiting beside it that it started well: as
// soon as the page's first message reaches the host (the page is up and the bridge works; the
// update check may still be running) it writes the empty marker "velmora-started" beside the
// executable. Only when "velmora.old" is there too, that is while an installer keeps the
// previous version to go back to. The host calls it once per process
// (host::AppConfig::on_first_page_message).
void confirm_good_start(const Result<std::filesystem::path>& exe);

}  // namespace velmora::shell
