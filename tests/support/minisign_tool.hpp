#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The real minisign tool, for tests that need keys and signatures made by an implementation of
// the format that is not ours. Keys are made without a password (-W), in a folder of the test's.
namespace velmora::testing {

struct MinisignKey {
  std::filesystem::path secret_key;
  std::filesystem::path public_key_file;
  std::string public_key;  // the base64 line, as a build takes it
};

class Minisign {
 public:
  explicit Minisign(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // A new key pair named `name` ("name.key", "name.pub").
  MinisignKey generate(const std::string& name) const;

  // The ".minisig" text of `file` signed with `key` and `trusted_comment`; prehashed ("ED")
  // unless `legacy`.
  std::string sign(const MinisignKey& key, const std::filesystem::path& file,
                   std::string_view trusted_comment, bool legacy = false) const;

  // Whether `minisign -V` accepts the signature text for the file.
  bool verifies(const MinisignKey& key, const std::filesystem::path& file,
                const std::string& signature) const;

 private:
  std::filesystem::path dir_;
};

// Runs a program with arguments and waits; its exit status, or -1 when it did not exit normally.
int run_quietly(const std::vector<std::string>& argv);

}  // namespace velmora::testing
