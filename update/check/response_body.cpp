#include "update/check/response_body.hpp"

#include <array>

namespace velmora::update {

Result<std::string> read_body(net::Response& response, std::size_t limit) {
  std::string body;
  std::array<char, 16384> buf;
  for (;;) {
    auto n = response.read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) return body;
    if (body.size() + *n > limit) return fail("response too big for into_string");
    body.append(buf.data(), *n);
  }
}

}  // namespace velmora::update
