#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::testing {

// A new, empty folder "velmora-{name}-{random}" in the system's temporary folder, removed with
// everything in it when the object goes, unless kept.
class TempDir {
 public:
  // Created exclusively under a random name, as mkdtemp does, on every OS.
  explicit TempDir(std::string_view name = "test") {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto candidate =
          std::filesystem::temp_directory_path() /
          ("velmora-" + std::string(name) + "-" + std::to_string(random() % 1000000000));
      if (std::filesystem::create_directory(candidate)) {
        path_ = std::move(candidate);
        return;
      }
    }
    throw std::runtime_error("no temporary folder");
  }
  ~TempDir() {
    if (keep_) return;
    std::error_code ec;
    if (!keep_empty_) {
      std::filesystem::remove_all(path_, ec);
      return;
    }
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
      std::filesystem::remove_all(entry.path(), ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` to `relative`, creating the folders on the way.
  std::filesystem::path write(const std::filesystem::path& relative,
                              const std::string& bytes) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  // Leaves the folder in place, for a look after a failed test.
  void keep() { keep_ = true; }
  // Empties the folder at the end but leaves the folder itself, so that its inode is not given
  // to a folder made meanwhile: a front channel's name comes from the inode, and one that is
  // served listens until its process has ended, after every destructor has run.
  void keep_empty() { keep_empty_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
  bool keep_empty_ = false;
};

}  // namespace velmora::testing
