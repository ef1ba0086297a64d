/*
 * Feeds zstd frames to rebuild_executable and looks at the status, the bytes written and their
 * digests. The helper rebuild does this through a staged file and a digest pipeline, and reads the
 * file back at the end. The first test covers good frames with and without a reference; the other
 * two cover frames that must end in an error, or at least in bytes other than the executable.
 */
#include "update/download/package_rebuild.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "download/package_frames.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

// Rebuilding an executable from a zstd frame: a patch against its reference, and the frames it
// must refuse, whatever a server sends.
namespace velmora::update {
namespace {

namespace fs = std::filesystem;

struct Rebuilt {
  Status status;
  std::string bytes;
  FileDigests digests;
};

struct RebuildTest : ::testing::Test {
  testing::TempDir tmp{"rebuild"};
  std::string old_exe = program_bytes(200'000, 1);
  // Bytes 50000 to 52999 are replaced and 5000 are appended, so the new file has 205000 bytes
  // against 200000. It reads old_exe and must stay declared after it.
  std::string new_exe = [this] {
    std::string changed = old_exe;
    changed.replace(50'000, 3000, program_bytes(3000, 7));
    return changed + program_bytes(5000, 9);
  }();

  // The default limit of 1 << 30 is far above 205000 bytes, so it matters only where a case sets
  // its own.
  Rebuilt rebuild(const std::string& frame, std::string_view reference,
                  std::uint64_t max_size = 1 << 30) {
    auto out = StagedFile::create(tmp.path());
    EXPECT_TRUE(out);
    auto digests = DigestPipeline::start(true);
    EXPECT_TRUE(digests);
    // The digests are finished after the whole frame has run, and the file is read back after
    // seal. Both also happen after a refusal, so a test can see what a refused frame left behind.
    Rebuilt r{rebuild_executable(frame, reference, *out, **digests, max_size), {}, {}};
    r.digests = (*digests)->finish();
    EXPECT_TRUE(out->seal());
    r.bytes = testing::slurp(out->path());
    return r;
  }
};

TEST_F(RebuildTest, APatchRebuildsTheNewExecutableFromTheOld) {
  const std::string patch = zstd_frame(new_exe, old_exe);
  // Much smaller than the executable compressed by itself: the reference did its part.
  EXPECT_LT(patch.size() * 4, zstd_frame(new_exe).size());
  const auto r = rebuild(patch, old_exe);
  ASSERT_TRUE(r.status) << r.status.error();
  EXPECT_EQ(r.bytes, new_exe);
  EXPECT_EQ(r.digests.size, new_exe.size());

  // Without a reference the frame must carry everything itself; both ways have to end in the same
  // bytes and digests.
  const auto whole = rebuild(zstd_frame(new_exe), {});
  ASSERT_TRUE(whole.status) << whole.status.error();
  EXPECT_EQ(whole.bytes, new_exe);
  EXPECT_EQ(whole.digests, r.digests);
}

TEST_F(RebuildTest, FramesThatCannotBeTheExecutableAreRefused) {
  const std::string patch = zstd_frame(new_exe, old_exe);
  std::string flipped = patch;
  flipped[flipped.size() / 2] ^= 0x40;
  std::string other_reference = old_exe;
  other_reference[60'000] ^= 0x01;
  // An empty error marks damage that the decoder may or may not report. Byte 60000 lies outside
  // the replaced range, so the new file still holds its old value, and zstd_frame asks for no
  // checksum that would expose a wrong reference. The limit new_exe.size() - 1 is 204999, one byte
  // too few.
  const struct Case {
    std::string name;
    std::string frame;
    std::string reference;
    std::uint64_t max_size;
    std::string error;
  } cases[] = {
      {"cut short", patch.substr(0, patch.size() - 10), old_exe, 1 << 30, "Paket unvollständig"},
      {"empty", "", old_exe, 1 << 30, "Paket unvollständig"},
      {"two frames", patch + patch, old_exe, 1 << 30, "Paket: Daten nach dem Ende"},
      {"larger than allowed", patch, old_exe, new_exe.size() - 1, "Paket: Ergebnis zu groß"},
      {"not a frame", program_bytes(5000, 3), old_exe, 1 << 30,
       "Paket beschädigt: Unknown frame descriptor"},
      {"flipped byte", flipped, old_exe, 1 << 30, ""},
      {"another reference", patch, other_reference, 1 << 30, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = rebuild(c.frame, c.reference, c.max_size);
    if (c.error.empty()) {
      // What the decoder cannot notice, the checks of the result do: it is not the executable.
      EXPECT_TRUE(!r.status || r.bytes != new_exe);
    } else {
      ASSERT_FALSE(r.status);
      EXPECT_EQ(r.status.error(), c.error);
    }
  }
}

TEST_F(RebuildTest, AFrameAskingForAWindowBeyondTheBoundIsRefused) {
  const std::string wide = zstd_frame(new_exe, {}, kPackageWindowLogMax + 1);
  ZSTD_frameHeader header{};
  // A return of 0 means the header was read completely. The check makes sure the frame really asks
  // for more than the bound, since otherwise its refusal would prove nothing.
  ASSERT_EQ(ZSTD_getFrameHeader(&header, wide.data(), wide.size()), 0u);
  ASSERT_GT(header.windowSize, 1ull << kPackageWindowLogMax);
  const auto r = rebuild(wide, {});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error(), "Paket: Fenster zu groß");
  // The refusal has to come before any output is written.
  EXPECT_EQ(r.bytes, "");

  // The bound itself is allowed.
  const std::string bounded = zstd_frame(new_exe, {}, kPackageWindowLogMax);
  ASSERT_EQ(ZSTD_getFrameHeader(&header, bounded.data(), bounded.size()), 0u);
  ASSERT_EQ(header.windowSize, 1ull << kPackageWindowLogMax);
  const auto ok = rebuild(bounded, {});
  ASSERT_TRUE(ok.status) << ok.status.error();
  EXPECT_EQ(ok.bytes, new_exe);
}

}  // namespace
}  // namespace velmora::update
