#pragma once

#include <cstddef>
#include <string_view>

#include "platform/result.hpp"

// Which system an executable is for, from its first bytes: a Windows launcher would install a
// Linux file named velmora.exe, fail to start it and roll back.
namespace velmora::release {

enum class BinaryFormat { elf, pe, other };

// Enough of the file's start for binary_format: the PE header is found through the DOS header.
inline constexpr std::size_t kFormatHeadBytes = 64 * 1024;

BinaryFormat binary_format(std::string_view head);

// "an ELF (Linux) executable", "a PE (Windows) executable" or "neither ELF nor PE".
std::string_view format_name(BinaryFormat format);

// The format a launcher installed under `file_name` must have: PE for "velmora.exe", ELF else.
BinaryFormat format_for_name(std::string_view file_name);

// Why the file whose first bytes are `head` cannot be published as `file_name`, or nothing.
Status check_format(std::string_view head, std::string_view file_name);

}  // namespace velmora::release
