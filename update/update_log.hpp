#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace velmora::update {

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

// "[{whole Unix seconds}] {message}\n"; a time before 1970 gives 0.
std::string log_line(std::chrono::system_clock::time_point now, std::string_view message);

// "velmora-update.log" in the executable's directory, or the relative "velmora-update.log"
// when that directory is unknown.
std::filesystem::path log_path(const Result<std::filesystem::path>& executable);

// Appends lines to one log file: opened, written and closed per line. Every failure is
// ignored; the line is then lost.
struct UpdateLog {
  std::filesystem::path file;
  SystemClock clock = [] { return std::chrono::system_clock::now(); };

  void operator()(std::string_view message) const;
};

// The program's update log: beside the running executable, with the system clock.
void update_log(std::string_view message);

}  // namespace velmora::update
