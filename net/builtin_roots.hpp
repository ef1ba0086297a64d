#pragma once

#include <span>

namespace velmora::net {

// The public root certificates (PEM) built into the program; the only roots a server is
// checked against besides those a caller adds.
std::span<const unsigned char> builtin_roots();

}  // namespace velmora::net
