#pragma once

#include "host/page_assets.hpp"

namespace velmora::shell {

// The page build, embedded at build time by tools/embed_page.
host::PageFiles embedded_page_files();

}  // namespace velmora::shell
