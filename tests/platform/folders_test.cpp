// Folders made or entered for a run's outputs, never through a link, and the case-blind lookup
// that lists every spelling.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "disk.h"
#include "temp_tree.h"

namespace {

namespace fs = std::filesystem;
using platform::Errc;

TEST(MakeOrEnterFolder, MakesOrEntersAFolderAndRefusesALinkOrAFile) {
  testing_tree::TempTree tree;
  platform::Disk& disk = platform::NativeDisk();
  tree.MakeDir("outside");
  tree.MakeFile("file", 3);
  std::error_code linked;
  // The error_code overload does not throw where links cannot be made; linked then holds the
  // reason, and the link checks are left out.
  fs::create_directory_symlink(tree.Root() / "outside", tree.Root() / "link", linked);
  struct Case {
    const char* name;
    // The order matters: the first "new" makes the folder, the second finds it there and enters
    // it.
    Errc code;
  } cases[] = {{"new", Errc::kOk}, {"new", Errc::kOk}, {"outside", Errc::kOk},
               {"file", Errc::kExists}, {"link", Errc::kIsLink}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "link" && linked) continue;
    const platform::IoStatus status = platform::MakeOrEnterFolder(disk, tree.Name(c.name));
    EXPECT_EQ(status.code, c.code) << platform::Describe(status);
  }
  EXPECT_TRUE(fs::is_directory(tree.Root() / "new"));
  EXPECT_TRUE(fs::is_empty(tree.Root() / "outside"));
  // The skip comes last, so the checks above still run on hosts without links.
  if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
  EXPECT_TRUE(platform::LeadsElsewhere(disk, tree.Name("link")));
  EXPECT_FALSE(platform::LeadsElsewhere(disk, tree.Name("outside")));
}

TEST(FindAllNoCase, GivesTheExactSpellingFirstThenTheOthersInByteOrder) {
  testing_tree::TempTree tree;
  for (const char* name : {"clip.mov", "CLIP.MOV", "Clip.mov", "other.mov"}) tree.MakeFile(name, 1);
  platform::Disk& disk = platform::NativeDisk();
  std::vector<std::string> names;
  ASSERT_TRUE(disk.List(tree.Name(), &names).ok());
  // Where case is ignored, the three spellings of clip.mov are one file and the list holds two
  // names.
  if (names.size() != 4) GTEST_SKIP() << "the file system does not tell CLIP.MOV from clip.mov";
  // The exact match leads although CLIP.MOV sorts before it: 'L' (0x4C) is less than 'l' (0x6C).
  EXPECT_EQ(disk.FindAllNoCase(tree.Name(), "Clip.mov"),
            (std::vector<std::string>{"Clip.mov", "CLIP.MOV", "clip.mov"}));
  // No file has this spelling, so byte order alone decides, with 'C' (0x43) before 'c' (0x63).
  EXPECT_EQ(disk.FindAllNoCase(tree.Name(), "cLIP.MOV"),
            (std::vector<std::string>{"CLIP.MOV", "Clip.mov", "clip.mov"}));
  EXPECT_TRUE(disk.FindAllNoCase(tree.Name(), "none.mov").empty());
}

}  // namespace
