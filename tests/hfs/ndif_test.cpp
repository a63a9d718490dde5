// The NDIF block map and the chunk table it shares with UDIF, on block maps built here: every
// defect is refused with its reason before anything is read, and zero chunks cost nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_path.h"
#include "volume.h"

namespace {

// One chunk of the map: the disk sector it starts at, its type, and where its stored bytes lie in
// the data fork. It has no sector count; a chunk runs up to the sector of the next entry, so a
// list ends with a 0xFF entry at the disk's size.
struct Entry {
  uint32_t sector;
  uint8_t type;
  uint32_t offset, length;
};

// Big-endian, highest byte first: 1000 is written as 00 00 03 E8. The four bytes must already
// exist in out.
void Put32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A 'bcem' resource: the 128-byte header (sectors at 68, encrypted at 116, count at 124), then
// the 12-byte entries.
std::vector<uint8_t> BlockMap(uint32_t sectors, const std::vector<Entry>& entries,
                              uint32_t encrypted = 0) {
  std::vector<uint8_t> map(128 + 12 * entries.size());
  Put32(map, 68, sectors);
  Put32(map, 116, encrypted);
  Put32(map, 124, static_cast<uint32_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Sector and type share one word, the type in the low byte: sector 8 of type 2 becomes 0x802.
    // Sectors must therefore stay below 2^24.
    Put32(map, 128 + 12 * i, entries[i].sector << 8 | entries[i].type);
    Put32(map, 132 + 12 * i, entries[i].offset);
    Put32(map, 136 + 12 * i, entries[i].length);
  }
  return map;
}

// Every byte is 0xA5, so stored data can be told from zeros. The file is closed after writing and
// opened again for reading, as OpenNdif takes over a readable file.
movie::File DataFork(std::size_t size) {
  const std::string path = movie_test::UniqueTempPath("ndif_data.ndif");
  (void)movie::RemoveFile(path);
  auto file = movie::File::Open(path, movie::File::Mode::kCreate);
  EXPECT_TRUE(file.ok() && file->WriteAll(std::vector<uint8_t>(size, 0xA5)).ok() && file->Close().ok());
  auto opened = movie::File::Open(path, movie::File::Mode::kRead);
  EXPECT_TRUE(opened.ok());
  return std::move(opened).value();
}

TEST(NdifBlockMap, DefectsAreRefusedByName) {
  constexpr uint32_t kOverCap = (64u << 20) / 512 + 1;  // sectors of a chunk past 64 MiB
  // Each map has one defect against a fork of 8192 bytes. Stored at 5000, 4096 bytes would end at
  // 9096; eight raw sectors need 4096 bytes, not 100; type 0x42 is reported in decimal as 66.
  const struct {
    const char* what;
    std::vector<uint8_t> map;
    const char* words;
  } cases[] = {
      {"cut off", std::vector<uint8_t>(100), "is cut off"},
      {"more entries than it holds", [] {
         // Overwrites the count after the map is built, so it claims 1000 entries while holding
         // one.
         auto m = BlockMap(8, {{0, 2, 0, 4096}});
         Put32(m, 124, 1000);
         return m;
       }(), "claims more chunks than it holds"},
      {"encrypted", BlockMap(8, {{0, 2, 0, 4096}}, 1), "encrypted"},
      {"out of order", BlockMap(16, {{8, 2, 0, 4096}, {0, 2, 0, 4096}, {16, 0xFF, 0, 0}}), "out of order"},
      {"stored past the end", BlockMap(8, {{0, 2, 5000, 4096}, {8, 0xFF, 0, 0}}), "stored past the end"},
      {"raw in fewer bytes than it holds", BlockMap(8, {{0, 2, 0, 100}, {8, 0xFF, 0, 0}}), "fewer bytes"},
      {"an ADC chunk over the cap", BlockMap(kOverCap, {{0, 0x83, 0, 10}, {kOverCap, 0xFF, 0, 0}}), "cap of 64 MiB"},
      {"KenCode", BlockMap(8, {{0, 0x80, 0, 10}, {8, 0xFF, 0, 0}}), "KenCode"},
      {"LZH", BlockMap(8, {{0, 0x82, 0, 10}, {8, 0xFF, 0, 0}}), "LZH"},
      {"unknown", BlockMap(8, {{0, 0x42, 0, 10}, {8, 0xFF, 0, 0}}), "unknown type 66"},
      {"no chunks", BlockMap(0, {{0, 0xFF, 0, 0}}), "holds no chunks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto disk = hfs::OpenNdif(DataFork(8192), c.map);
    ASSERT_FALSE(disk.ok());
    EXPECT_NE(disk.error().reason.find("ndif_data.ndif"), std::string::npos) << disk.error().reason;
    EXPECT_NE(disk.error().reason.find(c.words), std::string::npos) << disk.error().reason;
  }
}

TEST(NdifBlockMap, ZeroChunksAndGapsReadAsZerosAndRawChunksInPlace) {
  // 2 GiB of zeros (nothing stored), then one raw sector: a huge disk that costs nothing.
  constexpr uint32_t kZeroSectors = 1u << 22;
  auto disk = hfs::OpenNdif(DataFork(512), BlockMap(kZeroSectors + 1, {{0, 0x00, 0, 0},
                                                                      {kZeroSectors, 0x02, 0, 512},
                                                                      {kZeroSectors + 1, 0xFF, 0, 0}}));
  ASSERT_TRUE(disk.ok()) << disk.error().reason;
  EXPECT_EQ(*disk->Size(), (uint64_t{kZeroSectors} + 1) * 512);
  std::vector<uint8_t> edge(1024);
  // The read straddles the border between the chunks: its first 512 bytes are the last zero
  // sector, the other 512 the raw one.
  ASSERT_TRUE(disk->ReadExactAt(uint64_t{kZeroSectors} * 512 - 512, edge).ok());
  for (std::size_t i = 0; i < edge.size(); ++i) ASSERT_EQ(edge[i], i < 512 ? 0 : 0xA5) << i;
  // The size is the first offset outside the disk, so even one byte there must be refused.
  uint8_t past = 0;
  EXPECT_FALSE(disk->ReadExactAt(*disk->Size(), std::span<uint8_t>(&past, 1)).ok());
}

}  // namespace
