#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/platform.hpp"

namespace velmora::update {

// A download's private file beside the executable: created under a name nobody else holds, and
// given its public name only once it is complete and on disk, so no one ever sees half a file
// under that name. Removed again unless committed.
class StagedFile {
 public:
  // A new file in `dir` named with staging_prefix(), created exclusively and never through a
  // symbolic link.
  static Result<StagedFile> create(const std::filesystem::path& dir);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Writes the bytes at the end of the file. Every few MiB the device is asked to start writing
  // what came before, so that seal() does not wait for the whole file at once.
  Status write_all(std::string_view bytes);
  // Syncs and closes the file, checking both, so that it can be checked before it gets its
  // public name. On failure the file is removed and the error's text returned.
  Status seal();
  // Seals the file unless done, then renames it to `target`, waiting while another program (a
  // virus scanner) holds either file, with `on_wait` told of each wait. On any failure the file
  // is removed and the error's text returned.
  Status commit(const std::filesystem::path& target,
                const std::function<void(const std::string&)>& on_wait = nullptr);
  // Closes and removes the file.
  void discard();

  const std::filesystem::path& path() const { return path_; }

 private:
  StagedFile(platform::OutputFile file, std::filesystem::path path)
      : file_(std::move(file)), path_(std::move(path)) {}

  platform::OutputFile file_;
  std::filesystem::path path_;
  std::uint64_t written_ = 0;
  std::uint64_t written_back_ = 0;  // bytes from the start already handed to the device
  bool open_ = true;                // created here and neither committed nor discarded yet
  bool sealed_ = false;             // synced and closed
};

// Removes what downloads of a crashed run left in `dir`. Only the launcher that holds the
// folder's instance lock may call it: another one's download could be running.
void remove_stale_staged_files(const std::filesystem::path& dir);

// Whether a download could be staged in `dir`: a staged file is created there and removed.
bool accepts_new_files(const std::filesystem::path& dir);

}  // namespace velmora::update
