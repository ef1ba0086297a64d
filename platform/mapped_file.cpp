/*
 * Hands a mapping from one object to another, leaving the source null and zero so that only the
 * new holder still refers to it.
 */
#include "platform/mapped_file.hpp"

#include <utility>

namespace velmora::platform {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // Must come first: the assignments below overwrite the old address.
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapping_ = std::exchange(other.mapping_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  unmap();
}

}  // namespace velmora::platform
