// What a publisher may hand the tool by mistake, each refused with a text that says what is
// wrong instead of a hang, a crash or a manifest that every launcher would fail on.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "release/release_fixture.hpp"
#include "tools/release/release_manifest.hpp"
#include "tools/release/trust_record.hpp"

namespace velmora::release {
namespace {

namespace fs = std::filesystem;

struct InputRefusals : ReleaseTool {
  fs::path fifo_named(const std::string& name) {
    const fs::path folder = dir / "fifos";
    fs::create_directories(folder);
    const fs::path fifo = folder / name;
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    return fifo;
  }
  fs::path file_named(const std::string& name, const std::string& bytes) {
    const fs::path folder = dir / "files";
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder / name;
  }
};

TEST_F(InputRefusals, EachIsAClearRefusal) {
  const struct {
    std::string name;
    std::function<void(InputRefusals&, ReleaseInput&)> change;
    std::function<std::string(const ReleaseInput&)> error;
  } cases[] = {
      {"a FIFO as the executable",
       [](auto& t, auto& in) { in.executable = t.fifo_named("velmora"); },
       [](const auto& in) { return in.executable.string() + ": not a regular file"; }},
      {"a FIFO as the public key",
       [](auto& t, auto& in) { in.public_keys = {t.fifo_named("velmora.pub")}; },
       [](const auto& in) { return in.public_keys[0].string() + ": not a regular file"; }},
      {"a FIFO as the signature",
       [](auto& t, auto& in) { in.minisig = t.fifo_named("velmora.minisig"); },
       [](const auto& in) { return in.minisig->string() + ": not a regular file"; }},
      {"a FIFO as the secret key",
       [](auto& t, auto& in) { in.secret_key = t.fifo_named("velmora.key"); },
       [](const auto& in) { return in.secret_key->string() + ": not a regular file"; }},
      {"a folder as the executable",
       [](auto& t, auto& in) {
         in.executable = t.dir / "folder" / "velmora";
         fs::create_directories(in.executable);
       },
       [](const auto& in) { return in.executable.string() + ": not a regular file"; }},
      {"a note that is not UTF-8",
       [](auto&, auto& in) { in.notes.push_back("Schneller \xff\xfe"); },
       [](const auto&) { return std::string("--note 3 is not UTF-8 text"); }},
      {"a note cut inside a character", [](auto&, auto& in) { in.notes[0] = "Gr\xc3"; },
       [](const auto&) { return std::string("--note 1 is not UTF-8 text"); }},
      {"a date that is not UTF-8", [](auto&, auto& in) { in.date = "2026-12-\xe4"; },
       [](const auto&) { return std::string("--date is not UTF-8 text"); }},
      {"a signature whose comment line is not UTF-8",
       [](auto& t, auto& in) {
         in.secret_key.reset();
         const std::string made =
             t.minisign->sign(t.key, in.executable, "velmora version:0.3.0 file:velmora");
         in.minisig = t.file_named(
             "velmora.minisig", "untrusted comment: sign\xe9\n" + made.substr(made.find('\n') + 1));
       },
       [](const auto& in) { return in.minisig->string() + ": not UTF-8 text"; }},
      {"a Linux executable named velmora.exe",
       [](auto& t, auto& in) { in.executable = t.file_named("velmora.exe", elf_bytes(4096)); },
       [](const auto& in) {
         return in.executable.string() +
                ": velmora.exe must be a PE (Windows) executable, but the file is an ELF "
                "(Linux) executable";
       }},
      {"a Windows executable named velmora",
       [](auto& t, auto& in) { in.executable = t.file_named("velmora", pe_bytes(4096)); },
       [](const auto& in) {
         return in.executable.string() +
                ": velmora must be an ELF (Linux) executable, but the file is a PE (Windows) "
                "executable";
       }},
      {"a DOS header without a PE signature named velmora.exe",
       [](auto& t, auto& in) {
         in.executable = t.file_named("velmora.exe", "MZ" + std::string(4094, '\0'));
       },
       [](const auto& in) {
         return in.executable.string() +
                ": velmora.exe must be a PE (Windows) executable, but the file is neither ELF "
                "nor PE";
       }},
      {"a script named velmora",
       [](auto& t, auto& in) { in.executable = t.file_named("velmora", "#!/bin/sh\nexit 1\n"); },
       [](const auto& in) {
         return in.executable.string() +
                ": velmora must be an ELF (Linux) executable, but the file is neither ELF nor "
                "PE";
       }},
      {"a file: address", [](auto&, auto& in) { in.download_url = "file:///etc/passwd"; },
       [](const auto&) { return std::string("--download-url must be an https:// address"); }},
      {"a javascript: address", [](auto&, auto& in) { in.download_url = "javascript:alert(1)"; },
       [](const auto&) { return std::string("--download-url must be an https:// address"); }},
      {"an ftp: address", [](auto&, auto& in) { in.download_url = "ftp://example.org/velmora"; },
       [](const auto&) { return std::string("--download-url must be an https:// address"); }},
      {"an http: address",
       [](auto&, auto& in) { in.download_url = "http://example.org/version/0.3.0/velmora"; },
       [](const auto&) { return std::string("--download-url must be an https:// address"); }},
      {"an https: address without a host",
       [](auto&, auto& in) { in.download_url = "https:///velmora"; },
       [](const auto&) { return std::string("--download-url must be an https:// address"); }},
      {"an https: address with a blank",
       [](auto&, auto& in) { in.download_url = "https://example.org/a b"; },
       [](const auto&) { return std::string("--download-url must be an https:// address"); }},
      {"a --base-url other than the build's server",
       [](auto&, auto& in) { in.base_url = "https://updates.tessaline.de"; },
       [](const auto& in) {
         return in.executable.string() +
                ": the executable asks the server https://example.org for updates, not "
                "--base-url https://updates.tessaline.de: build it with "
                "VELMORA_UPDATE_BASE_URL=https://updates.tessaline.de";
       }},
  };
  for (const auto& c : cases) {
    auto in = input();
    in.secret_key = key.secret_key;
    c.change(*this, in);
    const auto made = make_manifest(in);
    EXPECT_EQ(made ? std::string("accepted") : made.error(), c.error(in)) << c.name;
  }
  // What is right passes the same checks.
  auto in = input();
  in.secret_key = key.secret_key;
  in.base_url = "https://example.org";
  EXPECT_TRUE(make_manifest(in));
  in.base_url.clear();
  in.download_url = "https://cdn.example.org/v/0.3.0/velmora?x=1";
  EXPECT_TRUE(make_manifest(in));
}

// The record is read from the executable before anything else: a FIFO there is no launcher.
TEST_F(InputRefusals, TheTrustRecordIsNotReadFromAFifo) {
  const fs::path fifo = fifo_named("velmora");
  EXPECT_EQ(read_trust_record(fifo).error(), fifo.string() + ": not a regular file");
}

}  // namespace
}  // namespace velmora::release
