#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"
#include "tools/release/release_manifest.hpp"

// A publisher's folder for the release tool's tests: a launcher file, a key pair made by the real
// minisign, and the input that publishes the file as version 0.3.0.
namespace velmora::release {

// `size` bytes that start like an ELF file (a Linux executable).
inline std::string elf_bytes(std::size_t size, char fill = '\x7f') {
  std::string bytes(size, fill);
  bytes.replace(0, 4,
                "\x7f"
                "ELF");
  return bytes;
}

// `size` bytes that start like a PE file (a Windows executable): the DOS header pointing at the
// PE signature.
inline std::string pe_bytes(std::size_t size, char fill = '\x90') {
  std::string bytes(size, fill);
  bytes.replace(0, 2, "MZ");
  bytes.replace(0x3c, 4, std::string("\x40\0\0\0", 4));
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  return bytes;
}

struct ReleaseTool : ::testing::Test {
  velmora::testing::TempDir tmp{"release-tool"};
  std::filesystem::path dir = tmp.path();
  std::filesystem::path exe;
  std::unique_ptr<velmora::testing::Minisign> minisign;
  velmora::testing::MinisignKey key;

  void SetUp() override {
    exe = dir / "velmora";
    std::ofstream(exe, std::ios::binary) << elf_bytes(4096) << "build 0.3.0";
    minisign = std::make_unique<velmora::testing::Minisign>(dir);
    key = minisign->generate("publisher");
  }

  ReleaseInput input() const {
    ReleaseInput in;
    in.executable = exe;
    in.version = "v0.3.0";
    in.date = "2026-12-14";
    in.notes = {"Schnellerer Start", "Neue Bibliothek"};
    in.launcher = {"release", "0.3.0", "https://example.org", {key.public_key}, {}};
    in.public_keys = {key.public_key_file};
    return in;
  }
};

}  // namespace velmora::release
