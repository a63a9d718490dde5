// Drive, volume and directory queries: their answers for every result the system can give,
// through a double of the platform layer, and their work on real temporary trees.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "../platform/temp_tree.h"
#include "layer.h"
#include "util.h"

namespace {

using testing_tree::CurrentDirectoryGuard;
using testing_tree::TempTree;

// ---------------------------------------------------------------------------------------------
// A double of the layer: a small directory tree held in memory, and volume and free-space
// answers set by the test. Each test sets what it needs on a fresh Fake.

platform::FindData Entry(const char* name, uint32_t attributes, uint32_t size = 0,
                         const char* shortName = "") {
  // Zeroed first, so the fields that are not set here, such as the high half of the size, read as
  // 0.
  platform::FindData entry{};
  entry.dwFileAttributes = attributes;
  entry.nFileSizeLow = size;
  std::strcpy(entry.cFileName, name);
  std::strcpy(entry.cAlternateFileName, shortName);
  return entry;
}

// The layer is a table of plain functions, which can hold no state, so what they answer and what
// they record lies here and is reached through the pointer fake.
struct Fake {
  // Directories by path ("top", "top/sub"); the listing of each, or of the pattern searched.
  std::map<std::string, std::vector<platform::FindData>> listings;
  // Empty at the place where the test starts; otherwise a key of listings, with forward slashes.
  std::string cwd;
  std::vector<std::string> visited;  // every directory the walk entered
  // Given by FakeLastError at any time, whichever call came before.
  uint32_t findError = platform::kErrorFileNotFound;
  std::string lastPattern;
  // Goes up with each search opened and down with each one closed; the fixture expects 0 at the
  // end of every test.
  int searchesOpen = 0;

  bool volumeAnswers = true;
  uint32_t maxComponentLength = 0;
  uint32_t fileSystemFlags = 0;
  std::vector<std::string> volumeRoots;

  bool freeSpaceAnswers = true;
  uint32_t sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0;
  std::vector<std::string> freeSpaceRoots;  // "(current)" for a null root path
};

// Set only while a WithFakeLayer fixture lives; the functions below use it without a check.
Fake* fake = nullptr;

// What a search handle of the double points to. It refers to a listing inside the Fake, so a test
// must not change that listing while a search is open.
struct Cursor {
  const std::vector<platform::FindData>* entries;
  std::size_t next;
};

// "top/sub" gives "top", and a path without a slash gives the empty starting place. A backslash
// does not count, so the parent of "C:\" is the starting place too.
std::string ParentOf(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  return cut == std::string::npos ? "" : path.substr(0, cut);
}

platform::FindHandle FakeFindFirst(const char* pattern, platform::FindData* data) {
  fake->lastPattern = pattern;
  // No wildcards are matched here. "*.*" stands for the current directory, and any other pattern
  // is itself the key, as with "E:*.*" or "movies\*.mov".
  const auto found = fake->listings.find(std::strcmp(pattern, "*.*") == 0 ? fake->cwd : pattern);
  // An empty listing fails as a missing one does, but a directory with an empty listing can still
  // be entered.
  if (found == fake->listings.end() || found->second.empty()) return nullptr;
  *data = found->second.front();
  ++fake->searchesOpen;
  // The first entry has been handed out already, so the search goes on at index 1.
  return new Cursor{&found->second, 1};
}

int FakeFindNext(platform::FindHandle search, platform::FindData* data) {
  auto* cursor = static_cast<Cursor*>(search);
  // The end of the listing is only a 0; the last error stays what the test set.
  if (cursor->next >= cursor->entries->size()) return 0;
  *data = (*cursor->entries)[cursor->next++];
  return 1;
}

int FakeFindClose(platform::FindHandle search) {
  --fake->searchesOpen;
  delete static_cast<Cursor*>(search);
  return 1;
}

uint32_t FakeLastError() { return fake->findError; }

int FakeVolumeInformation(const char* root, char*, uint32_t, uint32_t*, uint32_t* maxComponent,
                          uint32_t* flags, char*, uint32_t) {
  // Recorded before the answer is decided, so that a failing query leaves its root here as well.
  fake->volumeRoots.push_back(root);
  if (!fake->volumeAnswers) return 0;
  *maxComponent = fake->maxComponentLength;
  *flags = fake->fileSystemFlags;
  return 1;
}

int FakeDiskFreeSpace(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                      uint32_t* freeClusters, uint32_t*) {
  // A null root must not reach std::string, so it is stored under a name of its own.
  fake->freeSpaceRoots.push_back(root ? root : "(current)");
  if (!fake->freeSpaceAnswers) return 0;
  *sectorsPerCluster = fake->sectorsPerCluster;
  *bytesPerSector = fake->bytesPerSector;
  *freeClusters = fake->freeClusters;
  return 1;
}

// Goes into a listed directory or back up with "..". A name with a trailing "\.." is resolved
// by its text, as Windows does.
int FakeChangeDirectory(const char* path) {
  std::string name = path;
  if (name == "..") {
    // Going up from the starting place stays there, since its parent is empty as well. Moves up
    // are not recorded in visited.
    fake->cwd = ParentOf(fake->cwd);
    return 0;
  }
  const std::string up = "\\..";
  // The length check lets through only names with something before the suffix: "top\.." succeeds
  // and leaves cwd as it was.
  if (name.size() > up.size() && name.compare(name.size() - up.size(), up.size(), up) == 0) {
    return 0;  // the one-component names of this double end where they started
  }
  const std::string target = fake->cwd.empty() ? name : fake->cwd + "/" + name;
  // Only a directory with a listing can be entered, so a test makes one impossible to enter by
  // giving it none.
  if (fake->listings.count(target) == 0) return -1;
  fake->cwd = target;
  fake->visited.push_back(target);
  return 0;
}

// Filled by position, so the order must be that of the fields of Layer.
constexpr platform::Layer kFakeLayer = {
    FakeFindFirst,         FakeFindNext,      FakeFindClose,      FakeLastError,
    FakeVolumeInformation, FakeDiskFreeSpace, FakeChangeDirectory};

// Puts the double in place of the layer for one test and the former layer back afterwards. state
// is a member, so each test starts with default answers and empty records.
class WithFakeLayer : public ::testing::Test {
 protected:
  WithFakeLayer() : previous_(platform::ReplaceLayerForTesting(&kFakeLayer)) { fake = &state; }
  ~WithFakeLayer() override {
    // Checked here for every test, so that a search left open on any path through the code under
    // test is noticed.
    EXPECT_EQ(state.searchesOpen, 0) << "a search was left open";
    platform::ReplaceLayerForTesting(previous_);
    fake = nullptr;
  }
  Fake state;

 private:
  const platform::Layer* previous_;
};

// ---------------------------------------------------------------------------------------------
// CheckDriveReady

using CheckDriveReadyTest = WithFakeLayer;

TEST_F(CheckDriveReadyTest, MapsTheSearchFailureToTheResult) {
  struct Case {
    uint32_t error;
    int expected;
  } const cases[] = {
      {platform::kErrorNotReady, -1},     // a drive without a disk
      {platform::kErrorFileNotFound, 0},  // an empty current directory is no failure
      {platform::kErrorAccessDenied, 5},  // any other code unchanged
      {platform::kErrorPathNotFound, 3},
  };
  for (const Case& c : cases) {
    state.findError = c.error;
    EXPECT_EQ(CheckDriveReady('A'), c.expected) << "error " << c.error;
  }
  // There is no backslash after the colon: the search is in the drive's current directory, not in
  // its root.
  EXPECT_EQ(state.lastPattern, "A:*.*");
}

TEST_F(CheckDriveReadyTest, ListsTheDrivesCurrentDirectoryAndClosesTheSearch) {
  // The key is the exact pattern that CheckDriveReady searches for; any other would find nothing
  // and leave searchesOpen untouched.
  state.listings["E:*.*"] = {Entry("CLIP.MOV", platform::kAttributeArchive, 1)};
  EXPECT_EQ(CheckDriveReady('E'), 0);  // the fixture checks that the search was closed
}

TEST(CheckDriveReadyNative, DriveCIsReady) { EXPECT_EQ(CheckDriveReady('C'), 0); }

// ---------------------------------------------------------------------------------------------
// ReadNameLimits

using ReadNameLimitsTest = WithFakeLayer;

TEST_F(ReadNameLimitsTest, TheFlagsDecideBetweenTheVolumesLimitsAndThoseOf83Names) {
  // With any flag set, the volume's own component length counts and a path may have 256
  // characters. Without flags, or when the call fails, the limits are 12 for a name (eight
  // characters, a dot and three more) and 80 for a path, and the result is 0.
  struct Case {
    bool answers;
    uint32_t maxComponent, flags;
    int32_t nameLength, pathLength;
    int expected;
  } const cases[] = {
      {true, 255, 0x2, 255, 256, 1},
      {true, 110, 0x80000, 110, 256, 1},
      {true, 255, 0, 12, 80, 0},  // the call succeeded but reported no flags
      {false, 0, 0, 12, 80, 0},   // the call failed
  };
  for (const Case& c : cases) {
    state.volumeAnswers = c.answers;
    state.maxComponentLength = c.maxComponent;
    state.fileSystemFlags = c.flags;
    // A value no case expects, so that limits left unset, or left over from the row before, are
    // noticed.
    MaxNameLength = MaxPathLength = -7;
    EXPECT_EQ(ReadNameLimits(2), c.expected);
    EXPECT_EQ(MaxNameLength, c.nameLength);
    EXPECT_EQ(MaxPathLength, c.pathLength);
  }
}

TEST_F(ReadNameLimitsTest, CountsDrivesFromAAsZeroAndTakesCForNegativeNumbers) {
  state.fileSystemFlags = 1;
  // 0 is drive A and 3 is drive D, while -1 and -100 both fall back to C.
  for (int drive : {-1, 0, 3, -100}) ReadNameLimits(drive);
  EXPECT_EQ(state.volumeRoots, (std::vector<std::string>{"C:\\", "A:\\", "D:\\", "C:\\"}));
}

TEST(ReadNameLimitsNative, DriveCHasLongNames) {
  EXPECT_EQ(ReadNameLimits(-1), 1);
  EXPECT_GE(MaxNameLength, 255);
  EXPECT_EQ(MaxPathLength, 256);
}

// ---------------------------------------------------------------------------------------------
// HasFreeSpace

using HasFreeSpaceTest = WithFakeLayer;

TEST_F(HasFreeSpaceTest, GrantsOnlyWhenTheFreeClustersExceedTheWholeClustersNeeded) {
  // Clusters needed are the bytes divided by the cluster size, rounded down, and the free ones
  // must exceed them. With 8 x 512 = 4096, 40960 bytes need 10, and 10 free are not more; 40959
  // bytes give 9, and 10 suffice. 65536 x 65536 is 2 to the 32nd, which is 0 in 32 bits.
  struct Case {
    uint32_t sectorsPerCluster, bytesPerSector, freeClusters, bytesNeeded;
    int expected;
  } const cases[] = {
      {8, 512, 10, 40960, 0},  // exactly ten clusters: refused
      {8, 512, 10, 40959, 1},  // nine whole clusters and a part
      {8, 512, 1, 0, 1},       // nothing needed, one cluster free
      {8, 512, 0, 0, 0},       // nothing needed, nothing free
      {1, 4096, 0xFFFFFFFF, 0xFFFFFFFF, 1},
      {0, 512, 10, 100, 0},        // a cluster size of 0 cannot divide
      {65536, 65536, 10, 100, 0},  // a cluster size that wraps to 0 neither
  };
  for (const Case& c : cases) {
    state.sectorsPerCluster = c.sectorsPerCluster;
    state.bytesPerSector = c.bytesPerSector;
    state.freeClusters = c.freeClusters;
    EXPECT_EQ(HasFreeSpace(3, c.bytesNeeded), c.expected)
        << c.sectorsPerCluster << "x" << c.bytesPerSector << " bytes, " << c.freeClusters
        << " free, " << c.bytesNeeded << " needed";
  }
}

TEST_F(HasFreeSpaceTest, ADriveThatCannotBeQueriedHasNoRoom) {
  state.freeSpaceAnswers = false;
  // Even a request for 0 bytes is refused when the query fails.
  EXPECT_EQ(HasFreeSpace(17, 0), 0);
  EXPECT_EQ(HasFreeSpace(0, 0), 0);
}

TEST_F(HasFreeSpaceTest, CountsDrivesFromAAsOneWithZeroForTheCurrentDrive) {
  const int beyondEightBits = 259;  // only its low 8 bits count: drive C
  for (int drive : {0, 1, 3, beyondEightBits}) {
    // The cast keeps the low 8 bits: 259 is 256 + 3, so drive 3 is asked about. A is 1 here,
    // whereas ReadNameLimits counts it as 0.
    HasFreeSpace(static_cast<unsigned char>(drive), 1);
  }
  EXPECT_EQ(state.freeSpaceRoots, (std::vector<std::string>{"(current)", "A:\\", "C:\\", "C:\\"}));
}

TEST(HasFreeSpaceNative, TheCurrentDriveAndDriveCHaveRoomForAByte) {
  EXPECT_EQ(HasFreeSpace(0, 1), 1);
  EXPECT_EQ(HasFreeSpace(3, 1), 1);
}

// ---------------------------------------------------------------------------------------------
// GetShortName

using GetShortNameTest = WithFakeLayer;

TEST_F(GetShortNameTest, GivesTheAlternateNameWhenTheEntryHasOne) {
  // Two entries match, and only the first one's alternate name may be returned.
  state.listings["movies\\*.mov"] = {
      Entry("A long movie name.mov", platform::kAttributeArchive, 1, "ALONGM~1.MOV"),
      Entry("second.mov", platform::kAttributeArchive, 1)};
  char out[256] = "untouched";
  EXPECT_EQ(GetShortName("movies\\*.mov", out), 0);
  EXPECT_STREQ(out, "ALONGM~1.MOV");
}

TEST(GetShortNameNative, GivesTheFirstMatchsNameOrMinusOneLeavingTheOutput) {
  TempTree tree;
  // A name already in capitals and within eight plus three characters, so the answer is the same
  // whether or not the file system keeps separate short names.
  tree.MakeFile("CLIP.MOV", 3);
  char out[256] = "untouched";
  EXPECT_EQ(GetShortName(tree.Name("clip.mov").c_str(), out), 0);
  EXPECT_STREQ(out, "CLIP.MOV");
  std::strcpy(out, "untouched");
  EXPECT_EQ(GetShortName(tree.Name("*.MOV").c_str(), out), 0);
  EXPECT_STREQ(out, "CLIP.MOV");  // a name component, never a path

  // Filled again, so the last check shows that a failed search writes nothing to the output.
  std::strcpy(out, "untouched");
  EXPECT_EQ(GetShortName(tree.Name("*.bak").c_str(), out), -1);
  EXPECT_STREQ(out, "untouched");
}

// ---------------------------------------------------------------------------------------------
// GetDirectorySize

using GetDirectorySizeTest = WithFakeLayer;

TEST_F(GetDirectorySizeTest, WalksOnlyPlainDirectoriesAndAddsEverythingElse) {
  using namespace platform;
  // One entry for each way the walk can treat what it finds. A directory is entered only when it
  // has no attribute besides archive; one with another attribute counts like a file, by the size
  // in its own record.
  state.listings["top"] = {
      Entry(".", kAttributeDirectory),
      Entry("..", kAttributeDirectory),
      Entry("LABEL", kAttributeVolumeLabel, 7),                         // skipped
      Entry("file", kAttributeArchive, 5),                              // added
      Entry("plain", 0x80, 3),                                          // added
      Entry("readonly", kAttributeDirectory | kAttributeReadOnly, 11),  // added, not entered
      Entry("hidden", kAttributeDirectory | kAttributeHidden),          // not entered
      Entry("compressed", kAttributeDirectory | 0x800),                 // not entered
      Entry("archived", kAttributeDirectory | kAttributeArchive),       // entered
      Entry("locked", kAttributeDirectory),                             // cannot be entered
  };
  state.listings["top/archived"] = {Entry("inner", kAttributeArchive, 1000)};
  // These three listings would let the walk enter the directories it must leave alone; one wrong
  // step would add 50000 and show in the total.
  state.listings["top/hidden"] = {Entry("unseen", kAttributeArchive, 50000)};
  state.listings["top/readonly"] = {Entry("unseen", kAttributeArchive, 50000)};
  state.listings["top/compressed"] = {Entry("unseen", kAttributeArchive, 50000)};

  // The label's 7 bytes are missing from the sum, and "locked", which has no listing to enter,
  // adds nothing.
  EXPECT_EQ(GetDirectorySize("top", 100), 100 + 5 + 3 + 11 + 1000);
  EXPECT_EQ(state.visited, (std::vector<std::string>{"top", "top/archived"}));
  EXPECT_EQ(state.cwd, "");
}

TEST_F(GetDirectorySizeTest, TheTotalWrapsAroundAt32Bits) {
  state.listings["big"] = {Entry("a", platform::kAttributeArchive, 0xFFFFFFF0),
                           Entry("b", platform::kAttributeArchive, 0x20)};
  // 0xFFFFFFF0 + 0x20 is 0x100000010, of which the low 32 bits are 0x10.
  EXPECT_EQ(GetDirectorySize("big", 0), 0x10);
  // Adding that 0x10 to 0x7FFFFFF0 gives 0x80000000, which comes back as a negative int; a caller
  // must not take a negative total for an error code.
  EXPECT_EQ(GetDirectorySize("big", 0x7FFFFFF0), static_cast<int>(0x80000000u));
}

TEST_F(GetDirectorySizeTest, AnEmptyRootAddsNothingAndStillGoesUp) {
  // The key exists, so the directory can be entered, but its empty listing makes the search fail.
  // The walk must still go back up, or cwd would not end empty.
  state.listings["C:\\"] = {};
  EXPECT_EQ(GetDirectorySize("C:\\", 42), 42);
  EXPECT_EQ(state.visited, (std::vector<std::string>{"C:\\"}));
  EXPECT_EQ(state.cwd, "");
}

// The real layer on a temporary tree.
class GetDirectorySizeNative : public ::testing::Test {
 protected:
  bool IsCurrent(const std::filesystem::path& expected) {
    std::error_code error;
    // The form with an error code gives false for a path that does not exist, where the other
    // would throw.
    return std::filesystem::equivalent(std::filesystem::current_path(), expected, error);
  }
  TempTree tree;
  // After tree, so that it is destroyed first and the process has left the tree before it is
  // deleted.
  CurrentDirectoryGuard guard;
};

TEST_F(GetDirectorySizeNative, AddsFilesOfTheTreeButNotOfAHiddenFolder) {
  tree.MakeDir("walk/sub");
  tree.MakeDir("walk/.hidden");
  tree.MakeFile("walk/ten.bin", 10);
  tree.MakeFile("walk/sub/twenty.bin", 20);
  tree.MakeFile("walk/.hidden/unseen.bin", 5000);
  tree.MarkHidden("walk/.hidden");
  std::filesystem::current_path(tree.Root());

  // 100 to start with, plus 10 and 20; the hidden folder's 5000 bytes stay out.
  EXPECT_EQ(GetDirectorySize("walk", 100), 130);
  EXPECT_TRUE(IsCurrent(tree.Root())) << "a one-component name ends where it started";
}

TEST_F(GetDirectorySizeNative, AnAbsoluteNameEndsInTheDirectorysParent) {
  tree.MakeDir("data/x/y");
  tree.MakeFile("data/x/y/one.bin", 1);
  tree.MakeDir("elsewhere");
  std::filesystem::current_path(tree.Root() / "elsewhere");

  EXPECT_EQ(GetDirectorySize(tree.Name("data/x").c_str(), 0), 1);
  // The walk goes into x and then up by one, so it ends in data and not in elsewhere, where it
  // started. A caller that needs its old directory has to save it first.
  EXPECT_TRUE(IsCurrent(tree.Root() / "data"));
}

TEST_F(GetDirectorySizeNative, ADirectoryThatCannotBeEnteredCountsNothingAndEndsInItsParent) {
  tree.MakeDir("data");
  tree.MakeFile("stray.bin", 77);  // must not be counted from where the walk stands
  std::filesystem::current_path(tree.Root());

  // Were the walk to search where it stands after failing to enter, it would find stray.bin and
  // give 82.
  EXPECT_EQ(GetDirectorySize("missing", 5), 5);
  EXPECT_TRUE(IsCurrent(tree.Root()));
  // Even when the last component does not exist, an absolute name moves the process to the folder
  // that would hold it.
  EXPECT_EQ(GetDirectorySize(tree.Name("data/missing").c_str(), 5), 5);
  EXPECT_TRUE(IsCurrent(tree.Root() / "data"));
}

TEST_F(GetDirectorySizeNative, AFileOf5GBAddsItsSizeModulo4GB) {
  constexpr std::uintmax_t kFiveGB = 5ull << 30;
  tree.MakeDir("big");
  tree.MakeFile("big/huge.bin", 0);
  std::error_code error;
  // Resizing sets the length without writing the data, so on a file system with sparse files the 5
  // GB take up almost no room.
  std::filesystem::resize_file(tree.Root() / "big" / "huge.bin", kFiveGB, error);
  if (error) GTEST_SKIP() << "this file system cannot hold a 5 GB sparse file: " << error.message();
  std::filesystem::current_path(tree.Root());

  // Only the low 32 bits of a size are added: 5 GB less 4 GB leaves 1 GB, or 1 << 30.
  EXPECT_EQ(GetDirectorySize("big", 100), 100 + (1 << 30));
}

}  // namespace
