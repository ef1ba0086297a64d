#pragma once

#include "host/win32/com_handler.hpp"

namespace velmora::host::win32 {

// The options the environment is created with (our own COM object; mingw has no WRL
// RuntimeClass): the SDK's target version, and the scheme "velmora" registered as secure with
// an authority, so that the page at velmora://app loads its script module with `crossorigin`.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace velmora::host::win32
