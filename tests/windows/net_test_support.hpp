#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "platform/platform.hpp"
#include "support/response_body.hpp"

// What the Windows network tests share: the suite's settings from the environment, files it
// names, and whole bodies.
namespace velmora::net::suite {

inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A file the suite names by its Windows path.
inline std::string file_text(const std::string& path) {
  std::ifstream in(platform::path_from_text(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using velmora::testing::read_all;

}  // namespace velmora::net::suite
