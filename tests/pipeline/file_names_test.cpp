// The names formed beside an input: the extension changed on the file name alone, and the
// longest name the classic calls take.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "file_names.h"

namespace {

using pipeline::FileName;

TEST(FileName, ChangesTheExtensionOfTheFileNameAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"clip.mov", "clip.bak"},
      {"clip", "clip.bak"},
      {"CLIP.MOV", "CLIP.bak"},            // the new extension is lower-cased
      {"clip.jpeg", "clip.jpeg.bak"},      // four characters after the dot are no extension
      {"old.d/clip", "old.d/clip.bak"},    // a dot in a folder's name starts none
      {"old.d\\clip", "old.d\\clip.bak"},
      {"Disk:old.d:clip.m", "Disk:old.d:clip.bak"},
      {"clip.", "clip.bak"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(FileName(in).WithExtension("BAK").str(), out) << in;
}

TEST(FileName, FitsWhenEveryNameFormedBesideItFits) {
  EXPECT_TRUE(FileName(std::string(251, 'x') + ".mov").Fits());
  EXPECT_FALSE(FileName(std::string(252, 'x') + ".mov").Fits());
  // No extension of its own: the companion's ".qtr" is added, and must fit too.
  EXPECT_TRUE(FileName(std::string(251, 'x')).Fits());
  EXPECT_FALSE(FileName(std::string(252, 'x')).Fits());
  EXPECT_FALSE(FileName(std::string(256, 'x') + ".mov").Fits());
}

}  // namespace
