#include "update/download/staged_file.hpp"

#include <fmt/format.h>
#include <atomic>
#include <chrono>
#include <system_error>
#include <utility>

#include "update/update_files.hpp"

namespace velmora::update {

Result<StagedFile> StagedFile::create(const std::filesystem::path& dir) {
  static std::atomic<std::uint64_t> counter{0};
  // Unique among the files this process stages; the time keeps a name of an earlier process
  // with the same id (left by a crash) from being met again.
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto path = dir / fmt::format("{}{}-{}-{:x}", staging_prefix(),
                                      platform::current_process_id(), counter++, now);
  auto file = platform::OutputFile::create_new(path);
  if (!file) return fail(file.error());
  return StagedFile(std::move(*file), path);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      written_(other.written_),
      written_back_(other.written_back_),
      open_(std::exchange(other.open_, false)),
      sealed_(other.sealed_) {}

StagedFile::~StagedFile() {
  discard();
}

namespace {
// Large enough that the hint costs nothing, small enough that the device keeps pace with the
// link: without it the final sync of a large download waited a fifth of a second per 256 MiB.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;
}  // namespace

Status StagedFile::write_all(std::string_view bytes) {
  Status done = file_.write_all(bytes);
  if (!done) return done;
  written_ += bytes.size();
  if (written_ - written_back_ >= kWritebackStep) {
    file_.start_writeback(written_back_, written_ - written_back_);
    written_back_ = written_;
  }
  return {};
}

Status StagedFile::seal() {
  if (sealed_) return {};
  Status done = file_.sync();
  if (done) done = file_.close();
  if (!done) {
    discard();
    return done;
  }
  sealed_ = true;
  return {};
}

Status StagedFile::commit(const std::filesystem::path& target,
                          const std::function<void(const std::string&)>& on_wait) {
  Status done = seal();
  if (done) done = platform::rename_file_when_free(path_, target, on_wait);
  if (!done) {
    discard();
    return done;
  }
  open_ = false;
  return {};
}

void StagedFile::discard() {
  if (!std::exchange(open_, false)) return;
  if (!sealed_) (void)file_.close();
  (void)platform::remove_file(path_);
}

void remove_stale_staged_files(const std::filesystem::path& dir) {
  const auto prefix = std::filesystem::path(staging_prefix()).native();
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().native().starts_with(prefix)) (void)platform::remove_file(it->path());
  }
}

bool accepts_new_files(const std::filesystem::path& dir) {
  auto probe = StagedFile::create(dir);
  if (!probe) return false;
  probe->discard();
  return true;
}

}  // namespace velmora::update
