#include <gtest/gtest.h>

#include "util.h"

namespace {

TEST(CompareNoCase, FoldsOnlyAtoZ) {
  EXPECT_EQ(CompareNoCase("clip.QTR", "CLIP.qtr"), 0);
  EXPECT_EQ(CompareNoCase("", ""), 0);
  EXPECT_LT(CompareNoCase("abc", "abd"), 0);
  EXPECT_GT(CompareNoCase("abcd", "ABC"), 0);
  // Latin-1 letters are not folded: 0xE9 and 0xC9 stay different.
  EXPECT_NE(CompareNoCase("\xE9", "\xC9"), 0);
  // '[' (0x5B) and '{' (0x7B) are not letters.
  EXPECT_NE(CompareNoCase("[", "{"), 0);
  EXPECT_EQ(CompareNoCaseN("MOVIE.mov", "movie.MOOV", 7), 0);
  EXPECT_NE(CompareNoCaseN("MOVIE.mov", "movie.MOOV", 9), 0);
  EXPECT_EQ(CompareNoCaseN("ab", "ab", 10), 0);
}

}  // namespace
