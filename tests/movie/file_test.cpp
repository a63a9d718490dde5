// The toolbox's file class: positions past 4 GiB (on the 32-bit Windows build too), short reads
// reported as such, and path splitting with the platform's separators.
#include "file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "movies.h"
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
