#pragma once

#include <filesystem>

#include "platform/result.hpp"

// The install protocol's steps at a launcher's start, in their order. The shell calls these two
// and decides nothing about installs itself.
namespace velmora::update {

// Whether this process is the new version an installer started (kInstallStartVariable), not a
// start of the user's while an install is under way.
bool started_by_installer();

// The launcher started from `exe` holds its folder's instance lock: no other launcher runs there
// now, so no staged file can be in use, and an install that no installer carries on any more is
// finished from what it left. The new version an installer started first writes its marker
// "velmora-launched". Every start appends to the log; it is cut here, unless an installer
// may be appending to it.
void on_folder_claimed(const Result<std::filesystem::path>& exe);

// The new version an installer started tells it that it started well: as soon as the page's
// first message reaches the host (the page is up and the bridge works; the update check may
// still be running) it writes the empty marker "velmora-started" beside the executable, which
// the installer then moves it over. (An installer of an earlier version put the new version in
// place first and kept "velmora.old": that version confirms the same way.) The host calls it
// once per process (host::AppConfig::on_first_page_message).
void confirm_good_start(const Result<std::filesystem::path>& exe);

}  // namespace velmora::update
