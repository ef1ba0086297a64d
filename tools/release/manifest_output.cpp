/*
 * Writes a manifest and keeps the signature file beside it in step with the text. With a key,
 * write_manifest signs through sign_manifest and stores both files; without one it removes an old
 * signature and prints the command to run. The same comment text goes into either way of signing.
 */
#include "tools/release/manifest_output.hpp"

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "tools/release/input_file.hpp"
#include "tools/release/release_signing.hpp"

namespace velmora::release {

std::string manifest_comment(std::string_view channel, std::string_view published) {
  return fmt::format("velmora manifest channel:{} published:{}", channel, published);
}

std::string manifest_sign_command(const std::filesystem::path& file, std::string_view comment) {
  return fmt::format("minisign -S -s velmora.key -m {} -t \"{}\"", file.string(), comment);
}

Result<std::string> sign_manifest(const std::filesystem::path& secret_key, std::string_view text,
                                  std::string_view comment) {
  auto key_text = read_input(secret_key, kTextFileLimit);
  if (!key_text) return fail(key_text.error());
  auto key = parse_secret_key(*key_text);
  // The path is added here because the parser sees just the text, while errors of read_input name
  // the file already.
  if (!key) return fail(fmt::format("{}: {}", secret_key.string(), key.error()));
  return sign_bytes(*key, text, comment);
}

Status write_manifest(const std::filesystem::path& file, std::string_view text,
                      std::string_view comment,
                      const std::optional<std::filesystem::path>& secret_key, std::FILE* messages) {
  std::filesystem::path signature_file = file;
  // Appends to the full name, so "stable.json" becomes "stable.json.minisig"; replace_extension
  // would lose the ".json".
  signature_file += ".minisig";
  std::optional<std::string> signature;
  // Signing comes before the first write, so an unreadable or malformed key leaves the old
  // manifest and its signature untouched.
  if (secret_key) {
    auto signed_text = sign_manifest(*secret_key, text, comment);
    if (!signed_text) return fail(signed_text.error());
    signature = std::move(*signed_text);
  }
  if (auto written = platform::write_file(file, text); !written)
    return fail(fmt::format("{}: {}", file.string(), written.error()));
  if (signature) {
    if (auto written = platform::write_file(signature_file, *signature); !written)
      return fail(fmt::format("{}: {}", signature_file.string(), written.error()));
    return {};
  }
  // A signature of the text before would only be refused: none is better than a wrong one.
  if (platform::metadata_exists(signature_file)) {
    if (auto removed = platform::remove_file(signature_file); !removed)
      return fail(fmt::format("{}: {}", signature_file.string(), removed.error()));
  }
  // An unsigned manifest still counts as success: the caller learns of the remaining step from
  // this message, not from the status.
  std::fprintf(messages,
               "velmora-release: sign the manifest (launchers with keys need %s):\n  %s\n",
               signature_file.string().c_str(), manifest_sign_command(file, comment).c_str());
  return {};
}

}  // namespace velmora::release
