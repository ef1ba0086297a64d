#pragma once

#include "host/host.hpp"

namespace velmora::shell {

// The page's seven commands. Returns false for a name not in the table (compared exactly);
// otherwise the reply has been sent when it returns.
bool dispatch_command(host::CommandCall& call);

}  // namespace velmora::shell
