/*
 * Checks how ChangeExtension and AppendChar edit a name in place. The buffers are larger than the
 * names they start with, because both helpers can lengthen the text in the caller's storage and
 * return that same pointer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util.h"

namespace {

struct ExtensionCase {
  const char* name;
  const char* ext;
  const char* expected;
};

TEST(ChangeExtension, FormsCompanionBackupAndOutputNames) {
  // A dot starts an extension only when it is among the last four characters: in "clip.moov",
  // length 9, it stands at index 4, before 9 - 4 = 5, so ".qtr" is appended instead of replacing
  // anything.
  const ExtensionCase cases[] = {
      {"clip.mov", "QTR", "clip.qtr"},
      {"clip", "QTR", "clip.qtr"},
      {"clip.", "QTR", "clip.qtr"},
      {"clip.moov", "QTR", "clip.moov.qtr"},
      {"CLIP.MOV", "MOV", "CLIP.mov"},
      {"a.b\\c", "QTR", "a.qtr"},  // the last '.' is in a directory part, but near the end
      {"a.b", "QTR", "a.qtr"},     // shorter than four characters
      {".b", "BAK", ".bak"},
      {"", "MOV", ".mov"},
      {"dir.x\\clip", "MOV", "dir.x\\clip.mov"},
      {"sub\\clip.bin", "BAK", "sub\\clip.bak"},
      {"C:\\TEMP\\", "tmp", "C:\\TEMP\\.tmp"},
      {"clip.mov", "", "clip."},
      {"clip.mov", "Ab1", "clip.ab1"},
  };
  for (const auto& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.name);
    EXPECT_EQ(ChangeExtension(buffer, c.ext), buffer);
    EXPECT_STREQ(buffer, c.expected) << "name \"" << c.name << "\" ext \"" << c.ext << "\"";
  }
}

TEST(ChangeExtension, UsesAtMostThreeCharactersOfTheExtension) {
  char buffer[32] = "clip.mov";
  ChangeExtension(buffer, "ABCDEF");
  EXPECT_STREQ(buffer, "clip.abc");
}

TEST(AppendChar, AppendsOneCharacter) {
  char buffer[8] = "ab";
  EXPECT_EQ(AppendChar(buffer, 'c'), buffer);
  EXPECT_STREQ(buffer, "abc");
  buffer[0] = '\0';
  AppendChar(buffer, '.');
  EXPECT_STREQ(buffer, ".");
}

}  // namespace
