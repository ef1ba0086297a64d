#pragma once

#include <string>
#include <vector>

#include "net/http_client.hpp"

namespace velmora::testing {

// The whole body of a response, read in pieces of `piece` bytes; a read that brings more than
// it was asked for is an error.
inline Result<std::string> read_all(net::Response& res, std::size_t piece = 4096) {
  std::string body;
  std::vector<char> buf(piece);
  for (;;) {
    auto n = res.read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) return body;
    if (*n > piece) return fail("read more than asked");
    body.append(buf.data(), *n);
  }
}

}  // namespace velmora::testing
