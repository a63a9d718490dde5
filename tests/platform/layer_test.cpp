// The platform layer's own behaviour on a real temporary tree: what a search lists and with
// which attributes, the wildcard rules, the error codes, the volume queries and the change of
// directory. The same tests run against the real Win32 calls on Windows, so that the POSIX
// emulation is held to what Windows does.
#include "layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "temp_tree.h"
#ifndef _WIN32
#include <unistd.h>

#include "posix/find.h"
#endif

namespace {

using testing_tree::CurrentDirectoryGuard;
using testing_tree::TempTree;

const platform::Layer& Os() { return platform::NativeLayer(); }

// Every name a search for pattern lists, or the error code when none.
struct Listing {
  std::set<std::string> names;
  // Stays 0 once a first entry is found, so a test that compares it with an error code also proves
  // that the search listed nothing.
  uint32_t error = 0;
};

// Runs a whole search, from findFirst through findNext to findClose. Collecting into a set makes
// the tests independent of the order in which the system lists its entries. When findFirst fails
// there is no handle to close, so the error is read at once and the search ends there.
Listing List(const std::string& pattern) {
  Listing listing;
  platform::FindData entry{};
  platform::FindHandle search = Os().findFirst(pattern.c_str(), &entry);
  if (!search) {
    listing.error = Os().lastError();
    return listing;
  }
  // findFirst has already filled entry with the first match, so it is stored before findNext
  // overwrites the record.
  do listing.names.insert(entry.cFileName);
  while (Os().findNext(search, &entry));
  // findNext gives 0 at the end of a listing and on a failure alike; only this code tells the two
  // apart. It is read before findClose, which is a layer call of its own and could replace the
  // last error.
  EXPECT_EQ(Os().lastError(), platform::kErrorNoMoreFiles);
  EXPECT_NE(Os().findClose(search), 0);
  return listing;
}

// The find record of one named entry.
platform::FindData Find(const std::string& name) {
  // Zeroed, so that after a failed search the caller compares an empty record and not leftover
  // memory.
  platform::FindData entry{};
  platform::FindHandle search = Os().findFirst(name.c_str(), &entry);
  EXPECT_NE(search, nullptr) << name;
  // A handle exists only after a successful findFirst. The first match is all that is wanted, so
  // findNext is never called.
  if (search) Os().findClose(search);
  return entry;
}

std::string UpperCase(std::string text) {
  // std::toupper is defined only for EOF and values of unsigned char; a plain char above 0x7F
  // could be negative.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

using Names = std::set<std::string>;

// Each test gets a fresh tree with one folder and four files. Their names mix upper and lower
// case, and have no dot, one dot or two, so that the same few entries exercise both case folding
// and the wildcard rules.
class LayerTree : public ::testing::Test {
 protected:
  LayerTree() {
    tree.MakeDir("Movies");
    tree.MakeFile("notes", 4);
    tree.MakeFile("clip.mov", 10);
    tree.MakeFile("CLIP2.MOV", 20);
    tree.MakeFile("archive.tar.gz", 30);
  }
  // The separator is a backslash on every platform, so on POSIX each pattern mixes the tree's
  // forward slashes with a Windows one and the emulation has to accept both.
  std::string In(const std::string& pattern) { return tree.Name() + "\\" + pattern; }
  TempTree tree;
};

TEST_F(LayerTree, ListsMatchesUnderTheWindowsWildcardRules) {
  // The dot entries belong to the listing, and "*.*" must also give Movies and notes, which have
  // no dot in their names.
  const Names all = {".", "..", "Movies", "notes", "clip.mov", "CLIP2.MOV", "archive.tar.gz"};
  struct Case {
    const char* pattern;
    Names expected;
  } const cases[] = {
      {"*.*", all},
      {"*", all},
      {"*.mov", {"clip.mov", "CLIP2.MOV"}},
      {"CLIP.MOV", {"clip.mov"}},
      {"movies", {"Movies"}},
      {"?otes", {"notes"}},
      {"*.gz", {"archive.tar.gz"}},
      {"a*.t*", {"archive.tar.gz"}},
  };
  // Whole sets are compared, so a name listed too many fails as surely as one that is missing.
  for (const Case& c : cases) EXPECT_EQ(List(In(c.pattern)).names, c.expected) << c.pattern;
}

TEST_F(LayerTree, FillsAttributesAndSizes) {
  tree.MakeFile("locked.txt", 7);
  // The file counts as read-only only when nobody may write to it, so the write bit goes for
  // owner, group and others together.
  std::filesystem::permissions(tree.Root() / "locked.txt",
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  tree.MakeDir(".secret");
  tree.MarkHidden(".secret");
  using namespace platform;
  // Only these three bits are compared in the loop. A plain file carries others as well: clip.mov
  // has the archive bit, yet its expected value under this mask is 0.
  const uint32_t kinds = kAttributeDirectory | kAttributeReadOnly | kAttributeHidden;
  struct Case {
    const char* name;
    uint32_t attributes;  // of those in kinds
    uint32_t size;
  } const cases[] = {
      {"clip.mov", 0, 10},
      {"locked.txt", kAttributeReadOnly, 7},
      {"Movies", kAttributeDirectory, 0},
      {".secret", kAttributeDirectory | kAttributeHidden, 0},
  };
  for (const Case& c : cases) {
    const FindData entry = Find(In(c.name));
    EXPECT_EQ(entry.dwFileAttributes & kinds, c.attributes) << c.name;
    EXPECT_EQ(entry.nFileSizeLow, c.size) << c.name;
    // The record holds the bare name in its stored case, without the folder that was part of the
    // search.
    EXPECT_STREQ(entry.cFileName, c.name);
  }
  // The archive bit lies outside the mask above, so it has a check of its own.
  EXPECT_NE(Find(In("clip.mov")).dwFileAttributes & kAttributeArchive, 0u);
  // The folder itself, asked for as ".", is a plain directory: its leading dot must not make it
  // hidden as the one in .secret does.
  EXPECT_EQ(Find(In(".")).dwFileAttributes & kinds, kAttributeDirectory);
}

TEST_F(LayerTree, FindsNamesIgnoringTheCaseOfEveryComponent) {
  tree.MakeFile("Movies/Holiday.MOV", 5);
  // The temporary folder's own path is put in capitals too, so each component from the root down
  // has to be matched without its case. The listing still gives the name as stored.
  EXPECT_EQ(List(UpperCase(tree.Name()) + "\\MOVIES\\holiday.mov").names, Names{"Holiday.MOV"});
  EXPECT_EQ(List(UpperCase(tree.Name()) + "/movies/*.*").names, (Names{".", "..", "Holiday.MOV"}));
}

TEST_F(LayerTree, ReportsTheWindowsErrorCodes) {
  // A folder that exists but holds no match is a file not found, whether the name has wildcards or
  // not; a folder that is itself missing is a path not found.
  EXPECT_EQ(List(In("*.bak")).error, platform::kErrorFileNotFound);
  EXPECT_EQ(List(In("nothing-here")).error, platform::kErrorFileNotFound);
  EXPECT_EQ(List(In("no-such-dir\\*.*")).error, platform::kErrorPathNotFound);
}

TEST(Layer, TheRootListsNoDotEntries) {
  const Listing root = List("C:\\*.*");
  // Only the two dot names can be checked, since the rest of a root's listing depends on the
  // machine.
  EXPECT_EQ(root.names.count("."), 0u);
  EXPECT_EQ(root.names.count(".."), 0u);
}

TEST(Layer, ReportsTheVolumeAndItsFreeSpace) {
  char volumeName[256], fileSystemName[256];
  uint32_t serial = 0, maxComponent = 0, flags = 0;
  ASSERT_NE(Os().getVolumeInformation("C:\\", volumeName, 256, &serial, &maxComponent, &flags,
                                      fileSystemName, 256),
            0);
  EXPECT_GE(maxComponent, 255u);
  // ReadNameLimits takes flags of 0 as a volume without long names, so a real volume has to report
  // at least one.
  EXPECT_NE(flags, 0u);

  uint32_t sectors = 0, bytes = 0, free = 0, total = 0;
  ASSERT_NE(Os().getDiskFreeSpace("C:\\", &sectors, &bytes, &free, &total), 0);
  // The product is the size of a cluster, by which a caller divides the bytes it needs; for
  // example 8 sectors of 512 bytes make 4096.
  EXPECT_GT(sectors * bytes, 0u);
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, total);
  // A null root asks about the drive of the current directory.
  EXPECT_NE(Os().getDiskFreeSpace(nullptr, &sectors, &bytes, &free, &total), 0);
}

TEST(Layer, ChangesDirectoryByAWindowsStyleName) {
  TempTree tree;
  tree.MakeDir("Work/Sub");
  // Declared after the tree and so destroyed before it: the process leaves the folder before the
  // tree is deleted, which matters on Windows, where a current directory cannot be removed.
  CurrentDirectoryGuard guard;
  // Success is 0 here and failure -1, the reverse of the find and volume calls, which give nonzero
  // for success.
  ASSERT_EQ(Os().changeDirectory((UpperCase(tree.Name()) + "\\WORK").c_str()), 0);
  // equivalent compares the directories themselves and not their spelling, so neither case nor a
  // link in the temporary path disturbs the check.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), tree.Root() / "Work"));
  // A relative name is matched without regard to case as well: "sub" enters Sub, and ".." then
  // leads back to Work.
  ASSERT_EQ(Os().changeDirectory("sub"), 0);
  ASSERT_EQ(Os().changeDirectory(".."), 0);
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), tree.Root() / "Work"));
  EXPECT_EQ(Os().changeDirectory("missing"), -1);
}

#ifdef _WIN32

TEST(LayerEmulation, NotBuiltOnWindowsWhereTheLayerIsTheSystemItself) {
  GTEST_SKIP() << "drives other than C:, symbolic links and the wildcard matcher are the POSIX "
                  "emulation's own; Windows answers with its real calls";
}

#else

TEST(LayerEmulation, DrivesOtherThanCDoNotExist) {
  platform::FindData entry{};
  EXPECT_EQ(Os().findFirst("D:*.*", &entry), nullptr);
  EXPECT_EQ(Os().lastError(), platform::kErrorPathNotFound);
  uint32_t value = 0;
  // One variable serves for all four outputs because only the refusal counts here.
  EXPECT_EQ(Os().getDiskFreeSpace("Q:\\", &value, &value, &value, &value), 0);
  EXPECT_EQ(Os().getVolumeInformation("A:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0),
            0);
  EXPECT_EQ(Os().changeDirectory("B:\\"), -1);
}

TEST(LayerEmulation, ASymbolicLinkIsAReparsePointOfNoSize) {
  TempTree tree;
  tree.MakeDir("real");
  tree.MakeFile("real/data.bin", 9);
  std::filesystem::create_directory_symlink(tree.Root() / "real", tree.Root() / "loop");
  std::filesystem::create_symlink(tree.Root() / "real/data.bin", tree.Root() / "link.bin");
  using namespace platform;
  const FindData directoryLink = Find(tree.Name("loop"));
  // The attributes are compared whole, without a mask, so a link may carry no further bit. The
  // directory bit follows from what the link points to.
  EXPECT_EQ(directoryLink.dwFileAttributes, kAttributeDirectory | kAttributeReparsePoint);
  const FindData fileLink = Find(tree.Name("link.bin"));
  EXPECT_EQ(fileLink.dwFileAttributes, kAttributeArchive | kAttributeReparsePoint);
  // The target holds 9 bytes; the link must not report them as its own, or a walk adding up sizes
  // would count the file twice.
  EXPECT_EQ(fileLink.nFileSizeLow, 0u);
}

TEST(LayerEmulation, AFileAsAFolderIsAPathNotFound) {
  // Windows itself answers this one differently from version to version (Wine: 123, invalid
  // name); the emulation calls it a path that does not exist.
  TempTree tree;
  tree.MakeFile("notes", 1);
  EXPECT_EQ(List(tree.Name("notes") + "\\*.*").error, platform::kErrorPathNotFound);
}

TEST(LayerEmulation, AFolderThatCannotBeReadIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root, which may read every folder";
  TempTree tree;
  tree.MakeDir("closed");
  // The tree can still be removed: its destructor gives each entry back its owner permissions
  // before it steps into it.
  std::filesystem::permissions(tree.Root() / "closed", std::filesystem::perms::none);
  EXPECT_EQ(List(tree.Name("closed") + "/*.*").error, platform::kErrorAccessDenied);
}

TEST(LayerEmulation, MatchesTheDosPatternRules) {
  // The less obvious rows: a question mark may match nothing before a dot or at the end, so
  // "clip?.mov" takes clip.mov and "a.?" takes a, but "a?c" refuses ac. "*." takes only names
  // without an extension. Case folds for ASCII letters alone, so the bytes E9 and C9 stay
  // different.
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } const cases[] = {
      {"*.*", "readme", true},
      {"*.*", ".profile", true},
      {"*.*", "a.b.c", true},
      {"*.", "readme", true},
      {"*.", "readme.txt", false},
      {"*.txt", "A.TXT", true},
      {"*.txt", "a.txt.bak", false},
      {"clip?.mov", "clip.mov", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a.?", "a", true},
      {"a*", "A", true},
      {"abc", "abcd", false},
      {"", "", true},
      {"x\xe9", "X\xc9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::posix::MatchesWindowsPattern(c.pattern, c.name), c.matches)
        << c.pattern << " on " << c.name;
  }
}

#endif

}  // namespace
