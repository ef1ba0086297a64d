#pragma once

#include <webkit2/webkit2.h>

#include "host/page_assets.hpp"

namespace velmora::host::gtk {

// Serves the embedded page files under velmora://app/, registered as a secure, CORS-enabled
// scheme so that module scripts with `crossorigin` load.
void register_page_scheme(WebKitWebContext* context, const PageFiles& files);

}  // namespace velmora::host::gtk
