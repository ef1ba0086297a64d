/*
 * Tells ELF from PE by magic bytes and compares the result with what the file name calls for.
 * check_format joins the two answers and words the refusal through format_name.
 */
#include "tools/release/binary_format.hpp"

#include <fmt/format.h>
#include <cstdint>

namespace velmora::release {
namespace {

constexpr std::size_t kPeOffsetAt = 0x3c;  // e_lfanew in the DOS header

// The step through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
// higher bits.
std::uint32_t little_endian_32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

BinaryFormat binary_format(std::string_view head) {
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  if (head.starts_with("\x7f"
                       "ELF"))
    return BinaryFormat::elf;
  // The 64 bytes asked for here make the offset field readable and keep size() - 4 below from
  // wrapping.
  if (!head.starts_with("MZ") || head.size() < kPeOffsetAt + 4) return BinaryFormat::other;
  const std::size_t pe = little_endian_32(head, kPeOffsetAt);
  // The four signature bytes must lie within the head: with 64 bytes, the offset may be 60 at
  // most.
  if (pe > head.size() - 4) return BinaryFormat::other;
  // The explicit length keeps the two NULs in the comparison.
  return head.substr(pe, 4) == std::string_view("PE\0\0", 4) ? BinaryFormat::pe
                                                             : BinaryFormat::other;
}

std::string_view format_name(BinaryFormat format) {
  switch (format) {
    case BinaryFormat::elf:
      return "an ELF (Linux) executable";
    case BinaryFormat::pe:
      return "a PE (Windows) executable";
    case BinaryFormat::other:
      break;
  }
  return "neither ELF nor PE";
}

BinaryFormat format_for_name(std::string_view file_name) {
  return file_name.ends_with(".exe") ? BinaryFormat::pe : BinaryFormat::elf;
}

Status check_format(std::string_view head, std::string_view file_name) {
  const BinaryFormat wanted = format_for_name(file_name);
  const BinaryFormat found = binary_format(head);
  if (found == wanted) return {};
  return fail(fmt::format("{} must be {}, but the file is {}", file_name, format_name(wanted),
                          format_name(found)));
}

}  // namespace velmora::release
