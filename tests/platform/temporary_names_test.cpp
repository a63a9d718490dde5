// The short names of our temporary files: the start of the final name, a hash of all of it and
// the suffix that marks them ours, whatever the final name's length.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "disk.h"
#include "process.h"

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

TEST(TemporaryNameBeside, HashesWhatItIsGivenInPlaceOfTheName) {
  const std::string target = platform::JoinPath("out", "Clips.sit");
  // FNV-1a of the name itself gives the plain name; that of the paths of two inputs two names.
  EXPECT_EQ(platform::TemporaryNameBeside(target, ".kestrune-unpacked", "clip.mov"),
            platform::JoinPath("out", "Clips.sit.8954a387.kestrune-unpacked"));
  EXPECT_EQ(platform::TemporaryNameBeside(target, ".kestrune-unpacked", "Clips.sit"),
            platform::TemporaryNameBeside(target, ".kestrune-unpacked"));
  const std::string a = platform::TemporaryNameBeside(target, ".kestrune-unpacked", "/a/Clips.sit");
  const std::string b = platform::TemporaryNameBeside(target, ".kestrune-unpacked", "/b/Clips.sit");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), b.size());
  EXPECT_EQ(platform::BaseName(a).substr(0, 10), "Clips.sit.");
}

TEST(AbsolutePath, JoinsARelativePathToTheCurrentFolder) {
  const std::optional<std::string> current = platform::CurrentFolder();
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(platform::AbsolutePath(platform::JoinPath("a", "Clips.sit")),
            platform::JoinPath(*current, platform::JoinPath("a", "Clips.sit")));
  EXPECT_EQ(platform::AbsolutePath(*current), *current);
  EXPECT_TRUE(platform::IsAbsolutePath(*current));
  EXPECT_FALSE(platform::IsAbsolutePath("Clips.sit"));
  EXPECT_FALSE(platform::IsAbsolutePath(""));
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
