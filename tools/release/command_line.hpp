#pragma once

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// What the tool's commands share: reading numbers from the command line, and saying what failed.
namespace velmora::release {

template <class Number>
std::optional<Number> number_from(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

inline int failed(const std::string& problem) {
  std::fprintf(stderr, "velmora-release: %s\n", problem.c_str());
  return 1;
}

// `velmora-release rollout MANIFEST ...` and `velmora-release report ACCESS_LOG...`, with the
// arguments after the command's name.
int rollout_command(int argc, char** argv);
int report_command(int argc, char** argv);

}  // namespace velmora::release
