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

// The cases run in order on one tree: the first "new" makes the folder and the second finds it
// there and enters it, so both must give kOk. A file or a link of that name is refused, each with
// its own code.
TEST(MakeOrEnterFolder, MakesOrEntersAFolderAndRefusesALinkOrAFile) {
  testing_tree::TempTree tree;
  platform::Disk& disk = platform::NativeDisk();
  tree.MakeDir("outside");
  tree.MakeFile("file", 3);
  std::error_code linked;
  // Where the system refuses to make a link, the error lands in linked. Only the checks that need
  // the link are then left out.
  fs::create_directory_symlink(tree.Root() / "outside", tree.Root() / "link", linked);
  struct Case {
    const char* name;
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
  // Neither entering the folder nor the refused call through the link may have put anything in it.
  EXPECT_TRUE(fs::is_empty(tree.Root() / "outside"));
  // The skip comes this late so that every check that needs no link has already run.
  if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
  EXPECT_TRUE(platform::LeadsElsewhere(disk, tree.Name("link")));
  EXPECT_FALSE(platform::LeadsElsewhere(disk, tree.Name("outside")));
}

// A file whose path passes the 260 characters of MAX_PATH, and one named as a Windows device
// (with an extension or none), are plain files of their folder: made, read, known by their real
// name, no link, and removed. Under Wine GetFinalPathNameByHandleW gives no name past MAX_PATH,
// and GetFullPathNameW takes "con.bin" for the console.
TEST(LeadsElsewhere, ALongPathAndADevicesNameArePlainFilesOfTheirFolder) {
  testing_tree::TempTree tree;
  platform::Disk& disk = platform::NativeDisk();
  std::string deep = tree.Name();
  std::vector<std::string> folders;
  // Each level adds a separator and a name of 49 characters (7 + 1 + 1 + 40), so six levels add
  // 300 to the tree's own name, while each single name stays short.
  for (int i = 0; i < 6; ++i) {
    deep = platform::JoinPath(deep, "folder " + std::to_string(i) + " " + std::string(40, 'x'));
    ASSERT_TRUE(disk.MakeFolder(deep).ok()) << deep;
    folders.push_back(deep);
  }
  ASSERT_GT(deep.size(), 300u);
  // The temporary folder may itself lie behind a link, so the expected names below are built on
  // this real name and not on deep.
  const auto real = disk.CanonicalPath(deep);
  ASSERT_TRUE(real.has_value()) << "no real name of " << deep;
  for (const char* name : {"clip.qtr", "con.bin", "CONIN$", "nul"}) {
    // The short folder tries the device names by themselves, the deep one together with the long
    // path.
    for (const std::string& folder : {tree.Name(), deep}) {
      SCOPED_TRACE(folder.size());
      SCOPED_TRACE(name);
      const std::string path = platform::JoinPath(folder, name);
      platform::FileId file = platform::kNoFile;
      ASSERT_TRUE(disk.Open(path, platform::OpenMode::kCreateNew, &file).ok());
      EXPECT_TRUE(disk.WriteAt(file, 0, "qtr", 3).ok());
      EXPECT_TRUE(disk.Close(file).ok());
      EXPECT_EQ(disk.Kind(path), platform::EntryKind::kFile);
      EXPECT_FALSE(platform::LeadsElsewhere(disk, path));
      if (folder == deep) {
        EXPECT_EQ(disk.CanonicalPath(path), platform::JoinPath(*real, name));
      }
      ASSERT_TRUE(disk.Open(path, platform::OpenMode::kRead, &file).ok());
      uint64_t size = 0;
      EXPECT_TRUE(disk.Size(file, &size).ok());
      EXPECT_EQ(size, 3u);
      EXPECT_TRUE(disk.Close(file).ok());
      // Each file goes before the next round, which leaves the folders empty for their removal
      // below.
      EXPECT_TRUE(disk.Remove(path).ok());
    }
  }
  // Deepest first, since a folder can be removed only once it is empty.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) EXPECT_TRUE(disk.RemoveFolder(*it).ok());
}

TEST(FindAllNoCase, GivesTheExactSpellingFirstThenTheOthersInByteOrder) {
  testing_tree::TempTree tree;
  for (const char* name : {"clip.mov", "CLIP.MOV", "Clip.mov", "other.mov"}) tree.MakeFile(name, 1);
  platform::Disk& disk = platform::NativeDisk();
  std::vector<std::string> names;
  ASSERT_TRUE(disk.List(tree.Name(), &names).ok());
  // Where case is ignored, the three spellings open one file, so the list has two names and there
  // is nothing to tell apart.
  if (names.size() != 4) GTEST_SKIP() << "the file system does not tell CLIP.MOV from clip.mov";
  EXPECT_EQ(disk.FindAllNoCase(tree.Name(), "Clip.mov"),
            (std::vector<std::string>{"Clip.mov", "CLIP.MOV", "clip.mov"}));
  // No entry is spelled this way, so byte order alone decides: 'C' comes before 'c', and 'L'
  // before 'l'.
  EXPECT_EQ(disk.FindAllNoCase(tree.Name(), "cLIP.MOV"),
            (std::vector<std::string>{"CLIP.MOV", "Clip.mov", "clip.mov"}));
  EXPECT_TRUE(disk.FindAllNoCase(tree.Name(), "none.mov").empty());
}

}  // namespace
