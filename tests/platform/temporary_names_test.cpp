// The short names of our temporary files: the start of the final name, a hash of all of it and
// the suffix that marks them ours, whatever the final name's length.
#include <gtest/gtest.h>

#include <string>

#include "disk.h"

namespace {

TEST(TemporaryNameBeside, IsTheNamesStartAHashOfItAndTheSuffixBesideIt) {
  const std::string folder = platform::JoinPath("sub", "dir");
  const std::string made =
      platform::TemporaryNameBeside(platform::JoinPath(folder, "clip.mov"), ".kestrune-partial");
  EXPECT_EQ(platform::DirectoryName(made), folder);
  // FNV-1a of "clip.mov", as the README gives the pattern.
  EXPECT_EQ(platform::BaseName(made), "clip.mov.8954a387.kestrune-partial");

  const std::string longName(240, 'n'), other = std::string(239, 'n') + "m";
  const std::string a = platform::BaseName(platform::TemporaryNameBeside(longName + ".mov", ".kestrune-unpack"));
  const std::string b = platform::BaseName(platform::TemporaryNameBeside(other + ".mov", ".kestrune-unpack"));
  EXPECT_EQ(a.size(), platform::kTemporaryStemLength + 1 + 8 + sizeof(".kestrune-unpack") - 1);
  EXPECT_EQ(a.substr(0, platform::kTemporaryStemLength), std::string(platform::kTemporaryStemLength, 'n'));
  EXPECT_NE(a, b) << "names alike at their start have temporary names of their own";
  EXPECT_TRUE(platform::NameFits(a));
}

TEST(TemporaryNameBeside, CutsTheStartBetweenCharacters) {
#ifdef _WIN32
  GTEST_SKIP() << "names are in the ANSI code page here";
#else
  // 31 ASCII bytes, then three-byte characters: the 32nd byte starts one, which stays whole out.
  const std::string name = std::string(31, 'a') + "\xE3\x83\x9E\xE3\x83\x83.mov";
  const std::string made = platform::TemporaryNameBeside(name, ".kestrune-partial");
  EXPECT_EQ(made.substr(0, 32), std::string(31, 'a') + ".");
#endif
}

}  // namespace
