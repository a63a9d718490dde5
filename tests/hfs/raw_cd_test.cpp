// .cue sheets read against a .bin written here: which track is the volume, where it starts and
// ends, and the sheets refused with their reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_path.h"
#include "volume.h"

namespace {

// 12 bytes of sync, 3 of address, the mode byte, 2048 of user data and 288 more make 2352.
constexpr std::size_t kRaw = 2352;

// Sector n of a raw MODE1 track: the sync pattern, mode 1, and user data all of byte n.
std::vector<uint8_t> RawSectors(std::size_t count) {
  // Zero-filled, so the address at 12 to 14 and the 288 bytes after the user data stay 0; the
  // sheets expected to open do so without them.
  std::vector<uint8_t> out(count * kRaw);
  for (std::size_t n = 0; n < count; ++n) {
    uint8_t* s = &out[n * kRaw];
    s[0] = 0;
    for (int i = 1; i <= 10; ++i) s[i] = 0xFF;
    s[11] = 0;
    s[15] = 1;
    std::fill(s + 16, s + 16 + 2048, static_cast<uint8_t>(n));
  }
  return out;
}

using testing_tree::WriteFile;

TEST(CueSheet, TheDataTrackIsReadAndTheRestRefusedByName) {
  const std::string folder = movie_test::UniqueTempPath("cue_sheets");
  std::filesystem::create_directories(folder);
  WriteFile(movie::JoinPath(folder, "disc.bin"), RawSectors(10));
  const struct {
    const char* what;
    const char* sheet;
    // An index time counts 75 frames to the second and one sector to a frame, so 00:00:02 is
    // sector 2.
    int firstSector;  // of the track read, or -1 when refused
    // A track ends at the next one's INDEX 00, or at the end of the file. In the second case that
    // gives 7 - 2 = 5 sectors, not the 6 that INDEX 01 would give; in the third, 10 - 3 = 7.
    int sectors;
    const char* words;
  } cases[] = {
      {"one data track", "FILE \"disc.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", 0, 10, ""},
      {"after an audio track, up to the next track's pregap",
       "FILE disc.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE1/2352\n"
       "INDEX 01 00:00:02\nTRACK 03 AUDIO\nINDEX 00 00:00:07\nINDEX 01 00:00:08\n", 2, 5, ""},
      {"lower-case commands, the name in another case", "file \"DISC.BIN\" binary\ntrack 1 mode1/2352\nindex 1 00:00:03\n", 3, 7, ""},
      {"audio only", "FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", -1, 0, "no data track"},
      {"a mode not read", "FILE \"disc.bin\" BINARY\nTRACK 01 CDI/2352\nINDEX 01 00:00:00\n", -1, 0, "mode CDI/2352"},
      {"a track past the file", "FILE \"disc.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:10\n", -1, 0, "starts past the end"},
      {"a time that is no time", "FILE \"disc.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:61:00\n", -1, 0, "mm:ss:ff"},
      {"a track without its mode", "FILE \"disc.bin\" BINARY\nTRACK 01\nTRACK 02 MODE1/2352\n", -1, 0, "has no mode"},
      {"a path into a folder", "FILE \"sub/disc.bin\" BINARY\nTRACK 01 MODE1/2352\n", -1, 0, "not a plain name"},
      {"the parent folder", "FILE \"..\" BINARY\nTRACK 01 MODE1/2352\n", -1, 0, "not a plain name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cue = movie::JoinPath(folder, "disc.cue");
    const std::string text = c.sheet;
    WriteFile(cue, std::vector<uint8_t>(text.begin(), text.end()));
    auto opened = hfs::OpenImage(cue);
    if (c.firstSector < 0) {
      ASSERT_FALSE(opened.ok());
      EXPECT_NE(opened.error().reason.find("disc.cue: "), std::string::npos) << opened.error().reason;
      EXPECT_NE(opened.error().reason.find(c.words), std::string::npos) << opened.error().reason;
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error().reason;
    EXPECT_TRUE(opened->contained);
    // The opened file shows user data alone: 5 sectors are 10240 bytes, not 5 * 2352.
    ASSERT_EQ(*opened->file.Size(), uint64_t(c.sectors) * 2048);
    // The first and last byte of every sector's user data: the sector's own number.
    for (int s = 0; s < c.sectors; ++s) {
      for (uint64_t at : {uint64_t(s) * 2048, uint64_t(s) * 2048 + 2047}) {
        // 0xEE is no sector's number here, so a read that reports success without storing a byte
        // is caught.
        uint8_t byte = 0xEE;
        ASSERT_TRUE(opened->file.ReadExactAt(at, std::span<uint8_t>(&byte, 1)).ok()) << at;
        // In the second case s = 4 reads offsets 8192 and 10239 and expects 6 at both; a start off
        // by one byte would bring in the mode byte or a trailing 0.
        EXPECT_EQ(byte, c.firstSector + s) << at;
      }
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
