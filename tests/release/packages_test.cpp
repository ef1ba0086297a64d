// The packages of a release: the executable compressed, and a patch from each earlier published
// executable, each decoded by the real zstd tool back into the release.
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include <nlohmann/json.hpp>

#include "release/release_fixture.hpp"
#include "support/files.hpp"
#include "tools/release/release_manifest.hpp"
#include "tools/release/zstd_frames.hpp"
#include "update/trust/release_verify.hpp"

namespace velmora::release {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmora::testing::run_quietly;
using velmora::testing::slurp;

struct Packages : ReleaseTool {
  // A real ELF file of version `version` (the record in its section), with a payload that
  // changes a little from version to version, as a program's code does.
  fs::path build(const std::string& version, int changes, const std::string& name = "velmora") {
    const fs::path folder = dir / ("build-" + version + "-" + std::to_string(changes));
    fs::create_directories(folder);
    std::ofstream(folder / "record")
        << "velmora trust 1\nbuild release\nversion " << version
        << "\nserver https://example.org\nkey " << key.public_key << "\n";
    std::mt19937 random(7);
    std::string payload(300 * 1024, '\0');
    for (auto& byte : payload) byte = static_cast<char>(random() % 61);
    for (int i = 0; i < changes; ++i)
      payload[static_cast<std::size_t>(i) * 4099 % payload.size()] ^= 0x55;
    std::ofstream(folder / "payload", std::ios::binary) << payload;
    const fs::path file = folder / name;
    EXPECT_EQ(run_quietly({"objcopy", "--add-section", ".velmora=" + (folder / "record").string(),
                           "--add-section", ".payload=" + (folder / "payload").string(),
                           "/bin/true", file.string()}),
              0);
    return file;
  }

  ReleaseInput packaged(std::vector<fs::path> previous) {
    auto in = input();
    in.executable = build("0.3.0", 40);
    in.secret_key = key.secret_key;
    in.base_url = "https://example.org";
    in.packages = dir / "packages";
    in.previous = std::move(previous);
    return in;
  }
};

std::string sha256_of(const fs::path& file) {
  return *update::digest_file(file, true)->sha256;
}

TEST_F(Packages, EachRebuildsTheReleaseWithTheZstdTool) {
  const fs::path old_020 = build("0.2.0", 0);
  const fs::path old_025 = build("0.2.5", 20);
  for (const auto& previous : {std::vector<fs::path>{}, std::vector{old_020, old_025}}) {
    fs::remove_all(dir / "packages");
    const auto in = packaged(previous);
    const auto text = make_manifest(in);
    ASSERT_TRUE(text) << text.error();
    const auto packages = json::parse(*text)["packages"];
    ASSERT_EQ(packages.size(), previous.size() + 1);
    const std::string release = slurp(in.executable);
    for (std::size_t i = 0; i < packages.size(); ++i) {
      const auto& package = packages[i];
      const std::string name =
          i == 0 ? "velmora.zst" : fmt::format("velmora.from-{}.zst", i == 1 ? "0.2.0" : "0.2.5");
      const fs::path file = dir / "packages" / name;
      EXPECT_EQ(package["url"], "https://example.org/version/0.3.0/" + name);
      EXPECT_EQ(package["size"], fs::file_size(file)) << name;
      EXPECT_EQ(package["sha256"], sha256_of(file)) << name;
      std::vector<std::string> decode = {
          "zstd", "-q", "-d", "-f", file.string(), "-o", (dir / "rebuilt").string()};
      if (i > 0) {
        const fs::path old = previous[i - 1];
        EXPECT_EQ(package["from"], i == 1 ? "0.2.0" : "0.2.5");
        EXPECT_EQ(package["from_sha256"], sha256_of(old));
        decode.push_back("--patch-from=" + old.string());
        // A patch is far smaller than the executable compressed.
        EXPECT_LT(package["size"].get<std::size_t>() * 4, packages[0]["size"].get<std::size_t>());
      }
      ASSERT_EQ(run_quietly(decode), 0) << name;
      EXPECT_EQ(slurp(dir / "rebuilt"), release) << name;
      // The same bytes as the tool makes them: `zstd -19 [--patch-from=OLD] NEW`.
      std::vector<std::string> encode = {
          "zstd", "-q", "-19", "-f", in.executable.string(), "-o", (dir / "by-zstd").string()};
      if (i > 0) encode.push_back("--patch-from=" + previous[i - 1].string());
      ASSERT_EQ(run_quietly(encode), 0) << name;
      EXPECT_EQ(slurp(dir / "by-zstd"), slurp(file)) << name;
    }
  }
}

TEST_F(Packages, APatchNeedsItsOwnPreviousFile) {
  const fs::path old = build("0.2.0", 0);
  const std::string release = slurp(build("0.3.0", 40));
  const auto patch = compress_frame(release, slurp(old));
  ASSERT_TRUE(patch) << patch.error();
  EXPECT_EQ(*decompress_frame(*patch, slurp(old), release.size()), release);
  std::string changed = slurp(old);
  changed[changed.size() / 2] ^= 1;
  const auto wrong = decompress_frame(*patch, changed, release.size());
  EXPECT_TRUE(!wrong || *wrong != release);
}

TEST_F(Packages, WhatCannotBePatchedFromIsRefused) {
  const auto file_of = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  const struct {
    std::string name;
    std::function<fs::path()> previous;
    std::string error;  // the end of the text
  } cases[] = {
      {"a build for Windows", [&] { return file_of("velmora.exe", pe_bytes(8192)); },
       "velmora.exe: not a build for the same system: a PE (Windows) executable, the release an "
       "ELF (Linux) executable"},
      {"the same version", [&] { return build("0.3.0", 3); },
       "velmora: version 0.3.0 is not older than 0.3.0"},
      {"a newer version", [&] { return build("0.4.0", 3); },
       "velmora: version 0.4.0 is not older than 0.3.0"},
      {"a missing file", [&] { return dir / "gone" / "velmora"; },
       "gone/velmora: No such file or directory (os error 2)"},
      {"a FIFO",
       [&] {
         EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
         return dir / "fifo";
       },
       "fifo: not a regular file"},
      {"an ELF file that is no launcher", [&] { return file_of("plain", elf_bytes(8192)); },
       "plain: not an executable"},
  };
  for (const auto& c : cases) {
    const auto made = make_manifest(packaged({build("0.2.0", 0), c.previous()}));
    const std::string error = made ? "accepted" : made.error();
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
  auto in = packaged({build("0.2.0", 0), build("0.2.0", 5)});
  EXPECT_NE(make_manifest(in).error().find("a second previous file of version 0.2.0"),
            std::string::npos);
  in = packaged({build("0.2.0", 0)});
  in.packages.reset();
  EXPECT_EQ(make_manifest(in).error(), "--previous makes patches: give --packages FOLDER for them");
  in = packaged({});
  in.base_url.clear();
  EXPECT_EQ(make_manifest(in).error(), "--packages needs --base-url, the packages' server");
}

}  // namespace
}  // namespace velmora::release
