// The file class every floor above src/io reads and writes through: positions past 4 GiB (on
// the 32-bit Windows build too), short reads reported as such, path splitting with the
// platform's separators, and files read as views of others (many ranges, a stride of sectors,
// bytes from a source, ranges of any of these).
#include "file.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "result_codes.h"
#include "temp_path.h"

namespace {

using movie::File;

TEST(MovieFile, SeeksReadsAndSizesPastFourGibibytes) {
  // A sparse file with one byte written at 5 GiB.
  const std::string path = movie_test::UniqueTempPath("large.bin");
  const uint64_t farOffset = 5ull << 30;
  {
    auto file = File::Open(path, File::Mode::kCreate);
    ASSERT_TRUE(file.ok()) << file.error().reason;
    ASSERT_TRUE(file->Seek(farOffset).ok());
    const uint8_t marker[2] = {0xA5, 0x5A};
    ASSERT_TRUE(file->WriteAll(marker).ok());
    auto at = file->Tell();
    ASSERT_TRUE(at.ok());
    EXPECT_EQ(*at, farOffset + 2);
    ASSERT_TRUE(file->Close().ok());
  }
  auto file = File::Open(path, File::Mode::kRead);
  ASSERT_TRUE(file.ok()) << file.error().reason;
  auto size = file->Size();
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, farOffset + 2);
  uint8_t got[2] = {};
  ASSERT_TRUE(file->ReadExactAt(farOffset, got).ok());
  EXPECT_EQ(got[0], 0xA5);
  EXPECT_EQ(got[1], 0x5A);

  // Asking for more than is left is a short read, reported with the file's name.
  uint8_t three[3] = {};
  auto shortRead = file->ReadExactAt(farOffset, three);
  ASSERT_FALSE(shortRead.ok());
  EXPECT_EQ(shortRead.error().code, eofErr);
  EXPECT_EQ(shortRead.error().reason,
            movie::BaseName(path) + ": the file ends before the bytes asked for");
  *file = File();  // closes it before the deletion
  EXPECT_TRUE(movie::RemoveFile(path).ok());
}

TEST(MovieFile, OpeningRefusesMissingFilesAndFolders) {
  const std::string absent = movie_test::UniqueTempPath("no_such_file");
  auto missing = File::Open(absent, File::Mode::kRead);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, fnfErr);
  EXPECT_EQ(missing.error().reason, movie::BaseName(absent) + ": not found");

  auto folder = File::Open(testing::TempDir() + ".", File::Mode::kRead);
  ASSERT_FALSE(folder.ok());
  EXPECT_FALSE(movie::IsFile(testing::TempDir() + "."));
}

// A file of `size` bytes, each derived from its offset, written new at a unique path.
std::string PatternFile(const std::string& name, std::size_t size, std::vector<uint8_t>* bytes) {
  bytes->resize(size);
  for (std::size_t i = 0; i < size; ++i) (*bytes)[i] = static_cast<uint8_t>((i * 7919) >> 3);
  const std::string path = movie_test::UniqueTempPath(name);
  (void)movie::RemoveFile(path);
  auto file = File::Open(path, File::Mode::kCreate);
  EXPECT_TRUE(file.ok() && file->WriteAll(*bytes).ok() && file->Close().ok()) << path;
  return path;
}

// What the view must read: every read at an offset that starts or ends a piece, one that spans
// them all, a copy of it all into a new file, and a read past its end refused.
void ExpectReadsAs(File& view, const std::vector<uint8_t>& expected,
                   const std::vector<uint64_t>& boundaries) {
  auto size = view.Size();
  ASSERT_TRUE(size.ok());
  ASSERT_EQ(*size, expected.size());
  std::vector<uint8_t> all(expected.size());
  ASSERT_TRUE(view.ReadExactAt(0, all).ok());
  ASSERT_EQ(all, expected);
  for (uint64_t at : boundaries) {
    for (uint64_t from : {at == 0 ? 0 : at - 1, at}) {
      if (from >= expected.size()) continue;
      std::vector<uint8_t> part(static_cast<std::size_t>(std::min<uint64_t>(3000, expected.size() - from)));
      ASSERT_TRUE(view.ReadExactAt(from, part).ok()) << from;
      ASSERT_TRUE(std::equal(part.begin(), part.end(), expected.begin() + static_cast<std::ptrdiff_t>(from))) << from;
    }
  }
  uint8_t one = 0;
  EXPECT_EQ(view.ReadExactAt(expected.size(), std::span<uint8_t>(&one, 1)).error().code, eofErr);

  const std::string copyPath = movie_test::UniqueTempPath("view_copy.bin");
  (void)movie::RemoveFile(copyPath);
  {
    auto out = File::Open(copyPath, File::Mode::kCreate);
    ASSERT_TRUE(out.ok());
    uint64_t reported = 0;
    ASSERT_TRUE(view.CopyTo(0, expected.size(), *out, 4096, [&](uint64_t n) { reported += n; }).ok());
    EXPECT_EQ(reported, expected.size());
    std::vector<uint8_t> copied(expected.size());
    ASSERT_TRUE(out->ReadExactAt(0, copied).ok());
    EXPECT_EQ(copied, expected);
  }
  EXPECT_TRUE(movie::RemoveFile(copyPath).ok());
}

TEST(MovieFileViews, AForkOfManyPiecesAndRangesOfItReadAsTheirBytes) {
  // 20,000 pieces of 1 to 64 bytes, in shuffled order, some of no length: a badly fragmented fork.
  std::vector<uint8_t> bytes;
  const std::string path = PatternFile("fragmented.bin", 1 << 20, &bytes);
  std::mt19937 random(7);
  std::vector<movie::FileRange> ranges;
  for (uint64_t at = 0; ranges.size() < 20000;) {
    const uint64_t length = ranges.size() % 97 == 0 ? 0 : 1 + random() % 64;
    ranges.push_back({at, length});
    at += length;
  }
  std::shuffle(ranges.begin(), ranges.end(), random);
  std::vector<uint8_t> expected;
  std::vector<uint64_t> boundaries;
  for (const movie::FileRange& r : ranges) {
    if (boundaries.size() < 300) boundaries.push_back(expected.size());
    expected.insert(expected.end(), bytes.begin() + static_cast<std::ptrdiff_t>(r.offset),
                    bytes.begin() + static_cast<std::ptrdiff_t>(r.offset + r.length));
  }
  auto fork = File::OpenRanges(path, ranges);
  ASSERT_TRUE(fork.ok()) << fork.error().reason;
  ExpectReadsAs(*fork, expected, boundaries);

  // Ranges of the fork (a movie's media in a fork of a volume in an image): the file below is read.
  const std::vector<movie::FileRange> inner = {{5, 1000}, {0, 3}, {expected.size() - 700, 700},
                                               {12345, 0}, {40000, 25000}};
  std::vector<uint8_t> innerExpected;
  std::vector<uint64_t> innerBoundaries;
  for (const movie::FileRange& r : inner) {
    innerBoundaries.push_back(innerExpected.size());
    innerExpected.insert(innerExpected.end(), expected.begin() + static_cast<std::ptrdiff_t>(r.offset),
                         expected.begin() + static_cast<std::ptrdiff_t>(r.offset + r.length));
  }
  auto media = File::OpenRanges(*fork, inner);
  ASSERT_TRUE(media.ok()) << media.error().reason;
  *fork = File();  // the view keeps what it reads open
  ExpectReadsAs(*media, innerExpected, innerBoundaries);
  EXPECT_EQ(File::OpenRanges(*media, {{innerExpected.size() - 1, 2}}).error().code, eofErr);
  *media = File();
  EXPECT_TRUE(movie::RemoveFile(path).ok());
}

TEST(MovieFileViews, AStrideOfSectorsReadsTheirUserData) {
  // Twenty raw sectors of 2,352 bytes; the user data is 2,048 bytes from byte 16 of each.
  std::vector<uint8_t> bytes;
  const std::string path = PatternFile("sectors.bin", 20 * 2352 + 100, &bytes);
  const movie::Stride stride{16, 2048, 2352, 20};
  std::vector<uint8_t> expected;
  std::vector<uint64_t> boundaries;
  for (uint64_t s = 0; s < 20; ++s) {
    boundaries.push_back(expected.size());
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(16 + s * 2352);
    expected.insert(expected.end(), from, from + 2048);
  }
  auto track = File::OpenStrided(path, stride);
  ASSERT_TRUE(track.ok()) << track.error().reason;
  ExpectReadsAs(*track, expected, boundaries);

  // A fork of a volume on the track: ranges of the stride, across sector edges.
  auto fork = File::OpenRanges(*track, {{2040, 5000}, {0, 10}});
  ASSERT_TRUE(fork.ok()) << fork.error().reason;
  std::vector<uint8_t> forkExpected(expected.begin() + 2040, expected.begin() + 7040);
  forkExpected.insert(forkExpected.end(), expected.begin(), expected.begin() + 10);
  ExpectReadsAs(*fork, forkExpected, {0, 8, 2056, 5000});

  // Strides whose last sector ends past the file are refused; the last one that fits is not.
  const struct {
    movie::Stride stride;
    bool fits;
  } cases[] = {
      {{16, 2048, 2352, 21}, false},
      {{16 + 2352 + 100, 2048, 2352, 20}, false},
      {{bytes.size() - 2048, 2048, 2352, 1}, true},
      {{bytes.size() - 2047, 2048, 2352, 1}, false},
      {{0, 2048, 2352, UINT64_MAX}, false},
      {{0, 0, 2352, 1}, false},
  };
  for (const auto& c : cases) {
    auto opened = File::OpenStrided(path, c.stride);
    EXPECT_EQ(opened.ok(), c.fits) << c.stride.first << " " << c.stride.count;
  }
  *track = File();
  *fork = File();
  EXPECT_TRUE(movie::RemoveFile(path).ok());
}

class CountingSource : public movie::ByteSource {
 public:
  explicit CountingSource(uint64_t size) : size_(size) {}
  uint64_t Size() const override { return size_; }
  movie::Status ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>((offset + i) % 251);
    return movie::Ok();
  }

 private:
  uint64_t size_;
};

TEST(MovieFileViews, BytesFromASourceReadAndCopyAsAFile) {
  File decoded = File::FromSource(std::make_shared<CountingSource>(100000), "disc.dmg");
  std::vector<uint8_t> expected(100000);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i % 251);
  ExpectReadsAs(decoded, expected, {0, 4096, 99999});
  auto fork = File::OpenRanges(decoded, {{99000, 1000}, {10, 20}});
  ASSERT_TRUE(fork.ok());
  std::vector<uint8_t> forkExpected(expected.begin() + 99000, expected.end());
  forkExpected.insert(forkExpected.end(), expected.begin() + 10, expected.begin() + 30);
  ExpectReadsAs(*fork, forkExpected, {1000});
  EXPECT_FALSE(fork->WriteAll(forkExpected).ok());
}

TEST(MovieFile, PathsSplitAtThePlatformsSeparators) {
  struct Case {
    const char* path;
    const char* directory;
    const char* base;
  };
  const Case cases[] = {
      {"clip.bak", "", "clip.bak"},
      {"sub/clip.bak", "sub", "clip.bak"},
      {"/clip.bak", "/", "clip.bak"},
#ifdef _WIN32
      {"C:\\tools\\sub\\clip.bak", "C:\\tools\\sub", "clip.bak"},
      {"sub\\deeper/clip.bak", "sub\\deeper", "clip.bak"},
#else
      {"odd\\name.bak", "", "odd\\name.bak"},  // '\' is an ordinary character on POSIX
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(movie::DirectoryName(c.path), c.directory) << c.path;
    EXPECT_EQ(movie::BaseName(c.path), c.base) << c.path;
  }
}

}  // namespace
