// Windows-style names turned into POSIX paths. The translation exists only on POSIX systems:
// on Windows the names are used as they are.
#include "native_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "temp_tree.h"

namespace {

#ifdef _WIN32

TEST(NativePath, NotBuiltOnWindowsWhereNamesNeedNoTranslation) {
  GTEST_SKIP() << "ToNativePath exists only on POSIX: Windows takes Windows names as they are";
}

#else

using testing_tree::TempTree;

struct LexicalCase {
  const char* name;
  std::optional<std::string> expected;
};

// Names under a directory that does not exist, so that no lookup changes them.
TEST(NativePath, TranslatesDrivesSeparatorsAndDots) {
  const LexicalCase cases[] = {
      {"C:\\", "/"},
      {"c:/", "/"},
      {"C:\\no-such-kestrune-dir\\Clip.MOV", "/no-such-kestrune-dir/Clip.MOV"},
      {"C:\\no-such-kestrune-dir\\\\a//b\\", "/no-such-kestrune-dir/a/b/"},
      {"no-such-kestrune-dir\\x", "no-such-kestrune-dir/x"},
      {"C:no-such-kestrune-dir", "no-such-kestrune-dir"},
      {"no-such-kestrune-dir\\a\\..\\.\\b", "no-such-kestrune-dir/b"},
      {"no-such-kestrune-dir\\..", "."},
      {"..\\..\\no-such-kestrune-dir", "../../no-such-kestrune-dir"},
      {"C:\\..\\..\\no-such-kestrune-dir", "/no-such-kestrune-dir"},
      {"C:", "."},
      {"", ""},
      {"D:\\work\\clip.mov", std::nullopt},
      {"a:clip.mov", std::nullopt},
  };
  for (const LexicalCase& c : cases) {
    EXPECT_EQ(platform::ToNativePath(c.name), c.expected) << c.name;
  }
}

TEST(NativePath, MatchesExistingComponentsIgnoringCase) {
  TempTree tree;
  tree.MakeDir("Work/Movies");
  tree.MakeFile("Work/Movies/Clip.mov", 1);
  const std::string root = tree.Name();

  EXPECT_EQ(platform::ToNativePath(("C:" + root + "\\WORK\\movies\\CLIP.MOV").c_str()),
            root + "/Work/Movies/Clip.mov");
  // Below a component that does not exist, the rest is kept as written.
  EXPECT_EQ(platform::ToNativePath((root + "\\work\\NEW\\movies").c_str()),
            root + "/Work/NEW/movies");
  // Only the letters A to Z fold.
  tree.MakeFile("Work/\xc9t\xe9", 1);
  EXPECT_EQ(platform::ToNativePath((root + "/work/\xe9t\xe9").c_str()), root + "/Work/\xe9t\xe9");
}

TEST(NativePath, PrefersTheExactSpellingThenTheFirstInByteOrder) {
  TempTree tree;
  tree.MakeFile("clip", 1);
  tree.MakeFile("CLIP", 1);
  tree.MakeFile("Clip", 1);
  const std::string root = tree.Name();
  EXPECT_EQ(platform::ToNativePath((root + "/clip").c_str()), root + "/clip");
  EXPECT_EQ(platform::ToNativePath((root + "/cLIP").c_str()), root + "/CLIP");
}

#endif

}  // namespace
