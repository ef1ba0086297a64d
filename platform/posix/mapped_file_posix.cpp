/*
 * Maps a regular file read-only into memory; unmap() gives the pages back and clears pointer and
 * size, so that a second call does nothing.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/mapped_file.hpp"
#include "platform/platform.hpp"

namespace velmora::platform {

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  // The mapping outlives the descriptor.
  OwnedHandle owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // mmap refuses a length of zero, so an empty file becomes a null view, which unmap() skips.
  if (st.st_size <= 0) return MappedFile(nullptr, 0, 0);
  // Can only be true where size_t is narrower than off_t; the cast below would then lose high
  // bits.
  if (static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::size_t>::max())
    return fail(os_error_text(EFBIG));
  const auto size = static_cast<std::size_t>(st.st_size);
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (view == MAP_FAILED) return fail(os_error_text(errno));
  return MappedFile(static_cast<const char*>(view), size, 0);
}

void MappedFile::unmap() {
  if (data_ != nullptr) (void)::munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace velmora::platform
