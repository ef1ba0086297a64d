// The record's section read with libbfd, which knows both ELF (Linux) and PE (Windows) files.
// bfd.h insists on being told it is included from a package of its own.
#define PACKAGE "velmora-release"
#define PACKAGE_VERSION "1"
#include <bfd.h>

#include <fmt/format.h>
#include <memory>
#include <mutex>

#include "tools/release/input_file.hpp"
#include "tools/release/trust_record.hpp"
#include "update/trust/build_trust.hpp"

namespace velmora::release {

Result<TrustRecord> read_trust_record(const std::filesystem::path& executable) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { bfd_init(); });
  const std::string name = executable.string();
  // Opened here, without blocking on a pipe; libbfd then owns the descriptor (and closes it
  // when it fails).
  auto input = open_input(executable);
  if (!input) return fail(input.error());
  const int fd = static_cast<int>(input->handle.get());
  std::unique_ptr<bfd, decltype(&bfd_close)> file(bfd_fdopenr(name.c_str(), nullptr, fd),
                                                  &bfd_close);
  input->handle.release();
  if (!file) return fail(fmt::format("{}: {}", name, bfd_errmsg(bfd_get_error())));
  if (!bfd_check_format(file.get(), bfd_object))
    return fail(fmt::format("{}: not an executable ({})", name, bfd_errmsg(bfd_get_error())));
  const std::string section_name(update::kTrustSection);
  asection* section = bfd_get_section_by_name(file.get(), section_name.c_str());
  if (!section) {
    return fail(
        fmt::format("{}: no section {}: not a launcher of this project", name, section_name));
  }
  std::string text(bfd_section_size(section), '\0');
  if (!bfd_get_section_contents(file.get(), section, text.data(), 0, text.size()))
    return fail(fmt::format("{}: {}", name, bfd_errmsg(bfd_get_error())));
  auto record = parse_trust_record(text);
  if (!record) return fail(fmt::format("{}: {}", name, record.error()));
  return record;
}

}  // namespace velmora::release
