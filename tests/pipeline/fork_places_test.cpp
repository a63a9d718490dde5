// The table of places a resource fork may lie beside its data fork: the list in its order, and
// the walk over real folders, each place alone, all at once (the order decides), a sidecar of
// another file, __MACOSX folders several levels up, and forks that hold no movie.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/xattr.h>
#endif

#include "disk.h"
#include "file.h"
#include "result_codes.h"
#include "reader.h"
#include "resource_fork_builder.h"
#include "fork_places.h"
#include "two_files.h"
#include "temp_path.h"
#include "../platform/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using movie::shapes::FindResourceFork;
using movie::shapes::ForkPlaceKind;
using movie::shapes::FoundFork;
using testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

std::vector<std::string> Shown(const std::string& dataForkPath) {
  std::vector<std::string> shown;
  for (const auto& place : movie::shapes::ForkPlaces(dataForkPath)) shown.push_back(place.shown);
  return shown;
}

// The data fork's own resource fork as the file system keeps it, last: this system's
// attributes, in their order.
std::vector<std::string> WithAttributes(const std::string& name, std::vector<std::string> places) {
  for (const char* attribute : platform::kResourceForkAttributes)
    places.push_back(platform::ShownAttribute(name, attribute));
  return places;
}

TEST(ForkPlaces, TheTableInItsOrder) {
  EXPECT_EQ(Shown(movie::JoinPath(movie::JoinPath("a", "b"), "clip.mov")),
            WithAttributes("clip.mov", {"clip.qtr", "._clip.mov", "__MACOSX/._clip.mov",
                                        "../__MACOSX/b/._clip.mov", "../../__MACOSX/a/b/._clip.mov",
                                        ".AppleDouble/clip.mov", ".rsrc/clip.mov", "clip.mov.rsrc",
                                        "clip.rsrc"}));
  // No extension: the two .rsrc names are one; a data fork named like a place is not its own.
  // (A folder that is not there has no real path to climb: only the path as typed is.)
  const std::string clip = movie::JoinPath("absent", "clip");
  const std::vector<std::string> places =
      WithAttributes("clip", {"clip.qtr", "._clip", "__MACOSX/._clip", "../__MACOSX/absent/._clip",
                              ".AppleDouble/clip", ".rsrc/clip", "clip.rsrc"});
  EXPECT_EQ(Shown(clip), places);
  EXPECT_THAT(Shown("CLIP.QTR"), testing::Not(testing::Contains("CLIP.qtr")));
  // The attributes after the first are told by their names.
#ifdef _WIN32
  const std::string attributes = "clip:AFP_Resource";
#else
  const std::string attributes = "clip's extended attribute user.com.apple.ResourceFork, "
                                 "user.org.netatalk.ResourceFork, com.apple.ResourceFork";
#endif
  const std::string described = "clip.qtr, ._clip, __MACOSX/._clip, ../__MACOSX/absent/._clip, "
                                ".AppleDouble/clip, .rsrc/clip, clip.rsrc, " + attributes;
  EXPECT_EQ(movie::shapes::DescribeForkPlaces(movie::shapes::ForkPlaces(clip)), described);
}

// The walk passes by every file the table names as a place of another's resource fork, and
// every folder that holds them, by these two questions: each place of the table answers them.
TEST(ForkPlaces, EveryPlaceIsNamedSoByTheQuestionsTheWalkAsks) {
  using movie::shapes::IsForkFolderName;
  using movie::shapes::IsForkPlaceName;
  for (const char* data : {"clip.mov", "clip", "Clip.MPEG", "a.b.mov"}) {
    SCOPED_TRACE(data);
    EXPECT_FALSE(IsForkPlaceName(data));
    for (const movie::shapes::ForkPlace& place : movie::shapes::ForkPlaces(data)) {
      SCOPED_TRACE(place.shown);
      if (place.kind == ForkPlaceKind::kAttribute) continue;
      if (place.names.size() == 1)
        EXPECT_TRUE(IsForkPlaceName(place.names[0]));
      else
        EXPECT_TRUE(IsForkFolderName(place.names[0]));
    }
  }
  for (const char* other : {"clip.mov", "notes.txt", "clip.qtrx", "MACOSX", "rsrc", "a.b"})
    EXPECT_FALSE(IsForkPlaceName(other) || IsForkFolderName(other)) << other;
  for (const char* folder : {"__macosx", ".APPLEDOUBLE", ".RSRC"}) EXPECT_TRUE(IsForkFolderName(folder));
  for (const char* name : {"CLIP.QTR", "clip.mov.RSRC", "._x"}) EXPECT_TRUE(IsForkPlaceName(name));
}

TEST(ForkPlaces, TheCompanionNameReplacesAnExtensionOfAtMostThreeCharacters) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"clip.mov", "clip.qtr"}, {"clip", "clip.qtr"},         {"clip.mpeg", "clip.mpeg.qtr"},
      {"a.b.mov", "a.b.qtr"},   {"clip.", "clip.qtr"},        {"sub/Clip.MOV", "Clip.qtr"},
  };
  for (const auto& [data, companion] : names) EXPECT_EQ(movie::shapes::CompanionName(data), companion);
}

Bytes Fork(int16_t moovId) {
  return movie_test::BuildResourceFork({{movie::FourCC("moov"), moovId, Bytes(8, 1), std::nullopt}});
}

// An AppleDouble file holding the fork, with Finder info first when withFinderInfo.
Bytes AppleDouble(const Bytes& fork, bool withFinderInfo) {
  return withFinderInfo ? movie_test::WrapAppleDouble(fork)
                        : movie_test::BuildAppleFile({{movie_test::kTestAppleResourceFork, fork}});
}

class ForkPlacesTree : public testing::Test {
 protected:
  void SetUp() override {
    root_ = movie_test::UniqueTempPath("fork_places");
    movie_ = root_ / "top" / "mid" / "clip.mov";
    fs::create_directories(movie_.parent_path());
    Write(movie_, Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'});
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  fs::path In(const std::string& relative) { return movie_.parent_path() / relative; }
  movie::Result<FoundFork> Find() {
    return FindResourceFork(movie_.string(), movie::shapes::FileLookup());
  }
  int16_t FoundId(const FoundFork& found) {
    return found.fork.First(movie::FourCC("moov"))->id;
  }

  fs::path root_, movie_;
};

struct PlaceCase {
  const char* where;  // below the movie's folder
  ForkPlaceKind kind;
  bool appleDouble;
};
const PlaceCase kPlaces[] = {
    {"clip.qtr", ForkPlaceKind::kCompanion, false},
    {"._clip.mov", ForkPlaceKind::kAppleDouble, true},
    {"__MACOSX/._clip.mov", ForkPlaceKind::kMacOsxFolder, true},
    {"../__MACOSX/mid/._clip.mov", ForkPlaceKind::kMacOsxFolder, true},
    {".AppleDouble/clip.mov", ForkPlaceKind::kNetatalk, true},
    {".rsrc/clip.mov", ForkPlaceKind::kEmulatorFolder, false},
    {"clip.mov.rsrc", ForkPlaceKind::kRsrcSuffix, false},
    {"clip.rsrc", ForkPlaceKind::kRsrcSuffix, false},
};

TEST_F(ForkPlacesTree, EachPlaceAloneIsFoundWithWhatHoldsIt) {
  for (const PlaceCase& p : kPlaces) {
    SCOPED_TRACE(p.where);
    const Bytes fork = Fork(128);
    Write(In(p.where), p.appleDouble ? AppleDouble(fork, true) : fork);
    auto found = Find();
    ASSERT_TRUE(found.ok()) << found.error().reason;
    EXPECT_EQ(found->place.kind, p.kind);
    EXPECT_EQ(fs::path(found->path).lexically_normal(), In(p.where).lexically_normal());
    EXPECT_EQ(found->holder, p.appleDouble ? FoundFork::Holder::kAppleDouble : FoundFork::Holder::kRawFork);
    EXPECT_EQ(found->otherEntries, p.appleDouble);
    fs::remove(In(p.where));
  }
}

TEST_F(ForkPlacesTree, TheFirstPlaceOfTheTableWins) {
  for (std::size_t i = 0; i < std::size(kPlaces); ++i)
    Write(In(kPlaces[i].where), Fork(static_cast<int16_t>(100 + i)));
  for (std::size_t i = 0; i < std::size(kPlaces); ++i) {
    SCOPED_TRACE(kPlaces[i].where);
    auto found = Find();
    ASSERT_TRUE(found.ok()) << found.error().reason;
    EXPECT_EQ(FoundId(*found), 100 + static_cast<int>(i));
    fs::remove(In(kPlaces[i].where));
  }
  EXPECT_FALSE(Find().ok());
}

TEST_F(ForkPlacesTree, NamesInAnotherCaseAreFound) {
  Write(In("__macosx/._CLIP.MOV"), AppleDouble(Fork(7), false));
  auto found = Find();
  ASSERT_TRUE(found.ok()) << found.error().reason;
  EXPECT_EQ(found->place.kind, ForkPlaceKind::kMacOsxFolder);
  EXPECT_FALSE(found->otherEntries);  // the AppleDouble file holds the fork alone
  Write(In("Clip.QTR"), Fork(8));
  EXPECT_EQ(FoundId(*Find()), 8);
}

TEST_F(ForkPlacesTree, AMacOsxFolderSeveralLevelsUpIsFoundOnlyOnTheRightPath) {
  // The path below __MACOSX must lead to the movie: top/mid, not mid alone.
  Write(root_ / "__MACOSX" / "mid" / "._clip.mov", AppleDouble(Fork(1), true));
  EXPECT_FALSE(Find().ok());
  Write(root_ / "__MACOSX" / "top" / "mid" / "._clip.mov", AppleDouble(Fork(2), true));
  auto found = Find();
  ASSERT_TRUE(found.ok()) << found.error().reason;
  EXPECT_EQ(FoundId(*found), 2);
  EXPECT_EQ(found->place.shown, "../../__MACOSX/top/mid/._clip.mov");
}

// A movie named from inside its folder: the __MACOSX folders above it are found through the
// folder's real path, not only those the path as typed names.
TEST_F(ForkPlacesTree, AMacOsxFolderAboveTheFolderTypedIsFoundFromInsideIt) {
  Write(root_ / "__MACOSX" / "top" / "mid" / "._clip.mov", AppleDouble(Fork(2), true));
  testing_tree::CurrentDirectoryGuard back;
  fs::current_path(movie_.parent_path());
  auto found = FindResourceFork("clip.mov", movie::shapes::FileLookup());
  ASSERT_TRUE(found.ok()) << found.error().reason;
  EXPECT_EQ(FoundId(*found), 2);
  EXPECT_EQ(found->place.shown, "../../__MACOSX/top/mid/._clip.mov");
  EXPECT_TRUE(fs::equivalent(found->path, root_ / "__MACOSX" / "top" / "mid" / "._clip.mov"));
}

TEST_F(ForkPlacesTree, SidecarsOfOtherFilesAndForksWithoutAMovieArePassedOver) {
  Write(In("._other.mov"), AppleDouble(Fork(1), true));
  Write(In("other.qtr"), Fork(1));
  Write(In("clip.qtr"), movie_test::BuildResourceFork({{movie::FourCC("PICT"), 1, Bytes(4, 0), std::nullopt}}));
  Write(In("._clip.mov"), Bytes{0, 5, 0x16, 7, 0, 2});  // a damaged AppleDouble file
  auto none = Find();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, fnfErr);
  EXPECT_THAT(none.error().reason,
              HasSubstr("clip.mov: no resource fork with a movie; looked for clip.qtr, ._clip.mov, "
                        "__MACOSX/._clip.mov, ../__MACOSX/mid/._clip.mov"));
  EXPECT_THAT(none.error().reason, HasSubstr("(._clip.mov: AppleDouble header is cut short)"));
  Write(In(".rsrc/clip.mov"), Fork(3));
  Write(In(".finf/clip.mov"), Bytes(16, 0));
  auto found = Find();
  ASSERT_TRUE(found.ok()) << found.error().reason;
  EXPECT_EQ(found->place.kind, ForkPlaceKind::kEmulatorFolder);
  ASSERT_TRUE(found->finderInfoPath);
  EXPECT_EQ(fs::path(*found->finderInfoPath).lexically_normal(),
            In(".finf/clip.mov").lexically_normal());
}

// Whether the folder tells names apart by case, as a case-sensitive file system does.
bool TellsCaseApart(const fs::path& folder) {
  std::ofstream(folder / "case-probe").put('x');
  const bool apart = !fs::exists(folder / "CASE-PROBE");
  fs::remove(folder / "case-probe");
  return apart;
}

// A sidecar belongs to the file whose name it carries exactly; a spelling that matches only
// ignoring case is taken when no other file beside carries it.
TEST_F(ForkPlacesTree, ASidecarOfAnotherFileSpelledInAnotherCaseIsNotTaken) {
  if (!TellsCaseApart(In(""))) GTEST_SKIP() << "the file system does not tell CLIP from clip";
  const Bytes dataFork{0, 0, 0, 0, 'm', 'd', 'a', 't'};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;  // beside clip.mov, in the movie's folder
    std::string movie;                                 // the data fork looked for, from there
    const char* found;                                 // the sidecar taken, or "" for none
  } cases[] = {
      {"._CLIP.MOV is CLIP.MOV's", {{"CLIP.MOV", dataFork}, {"._CLIP.MOV", AppleDouble(Fork(1), true)}},
       "clip.mov", ""},
      {"... and CLIP.MOV takes it", {{"CLIP.MOV", dataFork}, {"._CLIP.MOV", AppleDouble(Fork(1), true)}},
       "CLIP.MOV", "._CLIP.MOV"},
      {"nobody else's: ours", {{"._CLIP.MOV", AppleDouble(Fork(1), true)}}, "clip.mov", "._CLIP.MOV"},
      {"the spelling nobody claims",
       {{"CLIP.MOV", dataFork}, {"._CLIP.MOV", AppleDouble(Fork(1), true)},
        {"._Clip.mov", AppleDouble(Fork(2), true)}},
       "clip.mov", "._Clip.mov"},
      {"CLIP.QTR is CLIP.MOV's", {{"CLIP.MOV", dataFork}, {"CLIP.QTR", Fork(1)}}, "clip.mov", ""},
      {"clip.QTR is ours", {{"CLIP.MOV", dataFork}, {"clip.QTR", Fork(1)}}, "clip.mov", "clip.QTR"},
      {"CLIP.MOV.RSRC is CLIP.MOV's", {{"CLIP.MOV", dataFork}, {"CLIP.MOV.RSRC", Fork(1)}},
       "clip.mov", ""},
      {".rsrc/CLIP.MOV is CLIP.MOV's", {{"CLIP.MOV", dataFork}, {".rsrc/CLIP.MOV", Fork(1)}},
       "clip.mov", ""},
      {"__MACOSX/B is B's",
       {{"B/clip.mov", dataFork}, {"b/clip.mov", dataFork},
        {"__MACOSX/B/._clip.mov", AppleDouble(Fork(1), true)}},
       "b/clip.mov", ""},
      {"... and B/clip.mov takes it",
       {{"B/clip.mov", dataFork}, {"b/clip.mov", dataFork},
        {"__MACOSX/B/._clip.mov", AppleDouble(Fork(1), true)}},
       "B/clip.mov", "__MACOSX/B/._clip.mov"},
      {"__MACOSX/B nobody else's",
       {{"b/clip.mov", dataFork}, {"__MACOSX/B/._clip.mov", AppleDouble(Fork(1), true)}},
       "b/clip.mov", "__MACOSX/B/._clip.mov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, bytes] : c.files) Write(In(name), bytes);
    const std::string movie = In(c.movie).string();
    auto found = FindResourceFork(movie, movie::shapes::FileLookup());
    // The toolbox's own lookup of the companion keeps to the table's rule.
    auto companion = movie::FindCompanion(movie);
    if (std::string(c.found).empty()) {
      EXPECT_FALSE(found.ok()) << found->path;
      EXPECT_FALSE(companion) << *companion;
    } else {
      ASSERT_TRUE(found.ok()) << found.error().reason;
      EXPECT_EQ(fs::path(found->path).lexically_normal(), In(c.found).lexically_normal());
    }
    for (const auto& [name, bytes] : c.files) fs::remove(In(name));
    for (const char* folder : {"B", "b", "__MACOSX/B", "__MACOSX", ".rsrc"}) fs::remove(In(folder));
  }
}

TEST_F(ForkPlacesTree, ASidecarThatIsALinkIsRefusedByItsName) {
  Write(In("elsewhere/._clip.mov"), AppleDouble(Fork(1), true));
  std::error_code linked;
  fs::create_symlink(In("elsewhere/._clip.mov"), In("._clip.mov"), linked);
  if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
  auto found = Find();
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().code, ioErr);
  EXPECT_THAT(found.error().reason, HasSubstr(In("._clip.mov").string() + ": is a link"));
  EXPECT_FALSE(movie::shapes::ConsumeResourceFork(In("._clip.mov").string()).ok());
  EXPECT_TRUE(fs::is_symlink(In("._clip.mov")));
}

// Gives the file an attribute holding bytes, as the file system of the test's folder keeps
// attributes: "" when it could, else why not.
std::string SetAttribute(const fs::path& file, const std::string& attribute, const Bytes& bytes) {
#ifdef _WIN32
  // A system without streams (FAT, Wine's) refuses the name or takes it for a file's.
  {
    std::ofstream stream(fs::path(file.wstring() + L":" + fs::path(attribute).wstring()),
                         std::ios::binary);
    stream.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    if (!stream) return "the stream " + attribute + " could not be written";
  }
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().find(':') != std::string::npos) {
      fs::remove(entry.path());
      return "the file system took " + entry.path().filename().string() + " for a file's name";
    }
  }
  uint64_t size = 0;
  if (!platform::CurrentDisk().AttributeSize(file.string(), attribute, &size).ok())
    return "the stream " + attribute + " was written but is not there";
  return "";
#else
  if (setxattr(file.c_str(), attribute.c_str(), bytes.data(), bytes.size(), 0) != 0)
    return "the file system keeps no extended attribute " + attribute + ": " + std::strerror(errno);
  return "";
#endif
}

bool HasAttribute(const fs::path& file, const std::string& attribute) {
  uint64_t size = 0;
  return platform::CurrentDisk().AttributeSize(file.string(), attribute, &size).ok();
}

// The data fork's own resource fork, in each attribute this system keeps one in: the last place,
// read as the raw fork; one without a movie is passed over; a sidecar before it wins; and taking
// it away removes the attribute, never the file.
TEST_F(ForkPlacesTree, TheDataForksOwnAttributeIsTheLastPlaceAndGoesAlone) {
  int tried = 0;
  for (const char* attribute : platform::kResourceForkAttributes) {
    SCOPED_TRACE(attribute);
    if (const std::string why = SetAttribute(movie_, attribute, Fork(5)); !why.empty()) {
      std::printf("skipped %s: %s\n", attribute, why.c_str());
      continue;
    }
    ++tried;
    auto found = Find();
    ASSERT_TRUE(found.ok()) << found.error().reason;
    EXPECT_EQ(found->place.kind, ForkPlaceKind::kAttribute);
    EXPECT_EQ(found->place.attribute, attribute);
    EXPECT_EQ(found->holder, FoundFork::Holder::kAttribute);
    EXPECT_EQ(found->path, movie_.string());
    EXPECT_EQ(FoundId(*found), 5);
    EXPECT_TRUE(movie::shapes::AnyForkPlaceIsThere(movie_.string(), movie::shapes::FileLookup()));
    auto bytes = movie::shapes::ReadAttributeFork(*found, movie::shapes::FileLookup());
    ASSERT_TRUE(bytes.ok()) << bytes.error().reason;
    EXPECT_EQ(*bytes, Fork(5));

    Write(In("clip.rsrc"), Fork(6));
    EXPECT_EQ(FoundId(*Find()), 6);
    fs::remove(In("clip.rsrc"));

    ASSERT_TRUE(movie::shapes::RemoveAttributeFork(*found, movie_.string()).ok());
    EXPECT_FALSE(HasAttribute(movie_, attribute));
    EXPECT_TRUE(fs::is_regular_file(movie_));
    EXPECT_FALSE(movie::shapes::RemoveAttributeFork(*found, movie_.string()).ok());

    ASSERT_EQ(SetAttribute(movie_, attribute,
                           movie_test::BuildResourceFork(
                               {{movie::FourCC("PICT"), 1, Bytes(4, 0), std::nullopt}})),
              "");
    auto none = Find();
    ASSERT_FALSE(none.ok());
    EXPECT_THAT(none.error().reason,
                HasSubstr(platform::ShownAttribute("clip.mov", platform::kResourceForkAttributes[0])));
    ASSERT_TRUE(platform::CurrentDisk().RemoveAttribute(movie_.string(), attribute).ok());
  }
  if (tried == 0) GTEST_SKIP() << "the test's folder keeps none of the attributes";
}

TEST_F(ForkPlacesTree, TheLookupIsThePlugGiven) {
  // A lookup that sees only the netatalk file: the companion on disk is not looked at.
  Write(In("clip.qtr"), Fork(1));
  Write(In(".AppleDouble/clip.mov"), AppleDouble(Fork(2), true));
  std::set<std::string> asked;
  movie::shapes::ForkLookup lookup = movie::shapes::FileLookup();
  auto real = lookup.findIgnoringCase;
  lookup.findIgnoringCase = [&](const std::string& folder, const std::string& name) {
    asked.insert(name);
    return name == "clip.qtr" ? std::vector<std::string>{} : real(folder, name);
  };
  auto found = FindResourceFork(movie_.string(), lookup);
  ASSERT_TRUE(found.ok()) << found.error().reason;
  EXPECT_EQ(FoundId(*found), 2);
  EXPECT_TRUE(asked.count("clip.qtr"));
}

}  // namespace
