#pragma once

#include <cstddef>
#include <string>

#include "net/http_client.hpp"
#include "platform/result.hpp"

namespace velmora::update {

// The whole body of `response`, at most `limit` bytes ("response too big for into_string").
Result<std::string> read_body(net::Response& response, std::size_t limit);

}  // namespace velmora::update
