// The calls of movies.h as the driver makes them: start-up order, FSSpec records, opening
// a movie from its companion or its data fork, the errors and reasons when there is none, and
// flattening after the movie file is closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fault_disk.h"
#include "file.h"
#include "movie_atom_builder.h"
#include "movies.h"
#include "resource_fork_builder.h"
#include "temp_path.h"

namespace {

using movie::FourCC;
using movie_test::AppendU32;
using movie_test::BuildResourceFork;
using movie_test::FixtureResource;
using testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

// The size field counts its own 8-byte header: an empty body gives 8, and the 100-byte 'mvhd' body
// of MovieAtom gives 108, which makes its 'moov' 116. The array reference of 5 accepts only
// literals of four characters and their NUL.
Bytes AtomBytes(const char (&type)[5], const Bytes& body) {
  Bytes out;
  AppendU32(out, static_cast<uint32_t>(8 + body.size()));
  AppendU32(out, FourCC(type));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A movie atom without tracks: 'moov' holding a version 0 'mvhd' whose duration marks it.
Bytes MovieAtom(uint32_t duration = 600) {
  // The body of a version 0 header: 4 bytes of version and flags and two 4-byte dates come first,
  // which puts the time scale at 12 and the duration at 16. The dates stay zero.
  Bytes mvhd(100, 0);
  movie::StoreU32BE(mvhd.data() + 12, 600);       // time scale
  movie::StoreU32BE(mvhd.data() + 16, duration);  // duration
  // The preferred rate as 16.16 fixed point: 0x00010000 is 1.0, normal speed.
  movie::StoreU32BE(mvhd.data() + 20, 0x00010000);
  return AtomBytes("moov", AtomBytes("mvhd", mvhd));
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A data fork as Macintosh files have it: an 'mdat' header whose size field is 0, then media.
Bytes MacDataFork() { return Concat(Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'}, Bytes(64, 0x5A)); }

// Other types stand before the movies, so a reader has to choose by type and not by place. Of the
// two 'moov' resources, 128 is the first and has a name; 129 has none and a duration of 1200, so
// the tests can ask for it by id.
std::vector<FixtureResource> CompanionResources(const Bytes& movieAtom) {
  return {{FourCC("pnot"), 0, Bytes(12, 1), std::nullopt},
          {FourCC("PICT"), 256, Bytes(30, 2), std::nullopt},
          {FourCC("STR#"), 1000, Bytes(6, 3), std::nullopt},
          {FourCC("moov"), 128, movieAtom, std::string("Movie")},
          {FourCC("moov"), 129, MovieAtom(1200), std::nullopt}};
}

using testing_tree::ReadFile;
using testing_tree::WriteFile;

// c2pstr turns the string in place, so it gets a writable copy with room for the closing NUL, a
// byte the length then makes use of. The result of FSMakeFSSpec is not looked at: for an output
// that does not exist yet it is fnfErr, and the path is recorded all the same.
FSSpec SpecFor(const std::string& path) {
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  FSSpec spec{};
  FSMakeFSSpec(0, 0, c2pstr(buffer.data()), &spec);
  return spec;
}

class MoviesApi : public testing::Test {
 protected:
  // The folder is named after the running test and cleared first, in case an earlier run left it
  // behind. InitializeQTML has to come before EnterMovies, which fails without it; TearDown leaves
  // them in the reverse order.
  void SetUp() override {
    dir_ = movie_test::UniqueTempPath(
        "kestrune_api_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ASSERT_EQ(InitializeQTML(0), noErr);
    ASSERT_EQ(EnterMovies(), noErr);
  }
  void TearDown() override {
    ExitMovies();
    TerminateQTML();
    std::error_code ignored;  // a failure to tidy up is no failure of the test
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return movie::JoinPath(dir_.string(), name); }

  // Opens the file and makes a movie from it, as the driver does; the movie or null.
  Movie Open(const std::string& name, int16_t* resId = nullptr, StringPtr resName = nullptr) {
    // resId works both ways: the caller's value says which movie resource is wanted, 0 meaning the
    // first, and the call stores the one taken there.
    FSSpec spec = SpecFor(Path(name));
    int16_t ref = 0;
    if (OpenMovieFile(&spec, &ref, fsRdWrPerm) != noErr) return nullptr;
    Movie movie = nullptr;
    OSErr err = NewMovieFromFile(&movie, ref, resId, resName, newMovieActive, nullptr);
    // The error code and the movie must agree: a movie exactly when there is no error.
    EXPECT_EQ(err == noErr, movie != nullptr);
    // Like the driver, leave the file open when no movie came, so the error stays readable.
    if (movie) {
      // Closing the file leaves the movie usable; the flattening tests depend on that.
      EXPECT_EQ(CloseMovieFile(ref), noErr);
    }
    return movie;
  }

  // FlattenMovie is expected to return null here whether it worked or not, so the outcome has to
  // be asked for with GetMoviesError straight after the call.
  OSErr Flatten(Movie movie, const std::string& output,
                long createFlags = createMovieFileDeleteCurFile) {
    FSSpec spec = SpecFor(Path(output));
    EXPECT_EQ(FlattenMovie(movie, flattenAddMovieToDataFork, &spec, 0, smCurrentScript, createFlags,
                           nullptr, nullptr),
              nullptr);
    return GetMoviesError();
  }

  // The error a failed open leaves: NewMovieFromFile's code, with its reason.
  std::pair<OSErr, std::string> OpenFailure(const std::string& name) {
    // A failure of OpenMovieFile is reported as well as one of NewMovieFromFile. After the second
    // the file is left open, so that no further call can replace the error before its reason is
    // copied into the pair.
    FSSpec spec = SpecFor(Path(name));
    int16_t ref = 0;
    OSErr err = OpenMovieFile(&spec, &ref, fsRdWrPerm);
    if (err == noErr) {
      Movie movie = nullptr;
      err = NewMovieFromFile(&movie, ref, nullptr, nullptr, newMovieActive, nullptr);
      EXPECT_EQ(movie, nullptr);
    }
    return {err, GetMoviesErrorReason()};
  }

  std::filesystem::path dir_;
};

TEST(MoviesApiOrder, MovieCallsFailUntilTheToolboxIsEnteredAndAfterItIsLeft) {
  // A plain test without the fixture, which would enter the toolbox. Terminating first gives a
  // known state whichever tests ran before in this process.
  TerminateQTML();
  FSSpec spec{};
  // A Pascal string of one character: the length comes first, then the text.
  spec.name[0] = 1;
  spec.name[1] = 'x';
  // Starts at 7 so that the reset to 0 by the failed call can be seen.
  int16_t ref = 7;
  Movie movie = nullptr;
  EXPECT_EQ(OpenMovieFile(&spec, &ref, fsRdWrPerm), movieToolboxUninitialized);
  EXPECT_EQ(ref, 0);
  EXPECT_EQ(NewMovieFromFile(&movie, 1, nullptr, nullptr, newMovieActive, nullptr),
            movieToolboxUninitialized);
  EXPECT_EQ(CloseMovieFile(1), movieToolboxUninitialized);
  EXPECT_EQ(FlattenMovie(nullptr, flattenAddMovieToDataFork, &spec, 0, smCurrentScript,
                         createMovieFileDeleteCurFile, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetMoviesError(), movieToolboxUninitialized);
  EXPECT_THAT(GetMoviesErrorReason(), HasSubstr("EnterMovies"));

  EXPECT_EQ(EnterMovies(), movieToolboxUninitialized);  // before InitializeQTML
  EXPECT_STREQ(GetMoviesErrorReason(), "EnterMovies was called before InitializeQTML");
  EXPECT_EQ(InitializeQTML(0), noErr);
  EXPECT_EQ(EnterMovies(), noErr);
  // The changed error code shows that the toolbox is now entered: the same call with the same
  // number failed with movieToolboxUninitialized above.
  EXPECT_EQ(CloseMovieFile(1), paramErr);  // entered: now an unknown reference number
  ExitMovies();
  EXPECT_EQ(CloseMovieFile(1), movieToolboxUninitialized);
  TerminateQTML();
}

TEST(MoviesApiStrings, PascalStringsTurnInPlaceBothWays) {
  for (const std::string& text :
       {std::string(), std::string("C:\\tools\\clip.bak"), std::string(255, 'n')}) {
    std::vector<char> buffer(text.begin(), text.end());
    // A Pascal string of 255 characters, the most its length byte can state, needs 256 bytes; one
    // more zero byte is left behind it. The 17-character path becomes the byte 17 followed by its
    // text in the same buffer, and p2cstr turns it back.
    buffer.resize(257, '\0');
    StringPtr p = c2pstr(buffer.data());
    ASSERT_EQ(p, reinterpret_cast<StringPtr>(buffer.data()));
    ASSERT_EQ(p[0], text.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), p[0]), text);
    EXPECT_EQ(std::string(p2cstr(p)), text);
  }
}

TEST_F(MoviesApi, FSMakeFSSpecRecordsThePathAndSaysWhetherTheFileExists) {
  WriteFile(Path("clip.bak"), MacDataFork());
  // The missing file gives fnfErr but still fills the record. SpecFor relies on this to name
  // outputs that flattening has yet to create.
  for (const auto& [name, expected] :
       {std::pair{"clip.bak", noErr}, std::pair{"clip.mov", fnfErr}}) {
    std::string path = Path(name);
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    FSSpec spec{};
    EXPECT_EQ(FSMakeFSSpec(0, 0, c2pstr(buffer.data()), &spec), expected) << name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(spec.name + 1), spec.name[0]), path);
  }
  FSSpec spec{};
  // A length byte of 0 is an empty path and is refused like a null one.
  const unsigned char empty[1] = {0};
  EXPECT_EQ(FSMakeFSSpec(0, 0, empty, &spec), paramErr);
  EXPECT_EQ(FSMakeFSSpec(0, 0, nullptr, &spec), paramErr);
}

TEST_F(MoviesApi, TakesTheFirstMovieResourceOfTheCompanionInAnyCase) {
  // The companion found whatever the case of its name, raw or as AppleDouble.
  const std::pair<const char*, bool> companions[] = {
      {"clip.qtr", false}, {"clip.QTR", false}, {"CLIP.Qtr", false}, {"clip.qtr", true}};
  for (const auto& [companion, appleDouble] : companions) {
    SCOPED_TRACE(companion);
    // Cleared for each row: on a file system that ignores case the next companion would otherwise
    // be written under the name the last one already has, and on others both would be there to be
    // found.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    WriteFile(Path("clip.bak"), MacDataFork());
    Bytes fork = BuildResourceFork(CompanionResources(MovieAtom()));
    WriteFile(Path(companion), appleDouble ? movie_test::WrapAppleDouble(fork) : fork);
    int16_t resId = 0;
    unsigned char resName[256] = {};
    Movie movie = Open("clip.bak", &resId, resName);
    ASSERT_NE(movie, nullptr) << GetMoviesErrorReason();
    // resId went in as 0 and comes back as 128, the first 'moov' in the fork, though other types
    // stand before it and 129 comes after it.
    EXPECT_EQ(resId, 128);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(resName + 1), resName[0]), "Movie");
    DisposeMovie(movie);
  }
}

TEST_F(MoviesApi, FindsTheCompanionOfTheSameBaseNameBesideTheDataFork) {
  std::filesystem::create_directories(dir_ / "sub");
  // Joining with an empty name leaves the platform's separator at the end, so that file names can
  // be added to it directly.
  const std::string sub = movie::JoinPath("sub", "");
  const std::pair<std::string, std::string> cases[] = {
      {"clip", "clip.qtr"},                  // no extension
      {"clip.moov.bak", "clip.moov.qtr"},    // only the last extension is replaced
      {sub + "clip.bak", sub + "clip.QTR"},  // in the data fork's own folder
  };
  for (const auto& [dataFork, companion] : cases) {
    SCOPED_TRACE(dataFork);
    WriteFile(Path(dataFork), MacDataFork());
    WriteFile(Path(companion), BuildResourceFork(CompanionResources(MovieAtom())));
    Movie movie = Open(dataFork);
    ASSERT_NE(movie, nullptr) << GetMoviesErrorReason();
    DisposeMovie(movie);
    // Removed so that the next row can find its own companion and no earlier one. It also leaves
    // the subfolder without a companion for the check after the loop.
    std::filesystem::remove(Path(companion));
  }
  // A companion in another folder is not the movie's.
  WriteFile(Path("clip.qtr"), BuildResourceFork(CompanionResources(MovieAtom())));
  // The data fork in the subfolder is still there from the last row, while the companion lies one
  // folder up. Finding no movie shows that the search stays in the data fork's folder.
  EXPECT_EQ(Open(sub + "clip.bak"), nullptr);
  EXPECT_EQ(GetMoviesError(), noMovieFound);
}

TEST_F(MoviesApi, TakesAnotherMovieResourceByIdOrSaysItIsNotThere) {
  WriteFile(Path("clip.bak"), MacDataFork());
  WriteFile(Path("clip.qtr"), BuildResourceFork(CompanionResources(MovieAtom())));
  // A nonzero id on entry asks for that resource instead of the first.
  int16_t resId = 129;
  // Filled with a name of 9 characters beforehand, to prove that an unnamed resource sets the
  // length to 0 and does not leave the caller's old text.
  unsigned char resName[256] = {9, 'l', 'e', 'f', 't', 'o', 'v', 'e', 'r', 's'};
  Movie movie = Open("clip.bak", &resId, resName);
  ASSERT_NE(movie, nullptr) << GetMoviesErrorReason();
  EXPECT_EQ(resId, 129);
  EXPECT_EQ(resName[0], 0);  // unnamed
  DisposeMovie(movie);

  // An id that is not in the fork is an error of its own: neither the first movie resource nor the
  // data fork takes its place.
  resId = 300;
  EXPECT_EQ(Open("clip.bak", &resId), nullptr);
  EXPECT_EQ(GetMoviesError(), resNotFound);
  EXPECT_STREQ(GetMoviesErrorReason(), "clip.qtr holds no 'moov' resource 300");
}

TEST_F(MoviesApi, TakesTheDataForkMovieAtomWhenTheCompanionHasNone) {
  // An already flat movie: 'mdat' with a 64-bit size, then 'moov'; no companion, or one
  // without a movie, or one that is damaged.
  Bytes largeMdat = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 24};
  largeMdat.resize(24, 0x11);
  const Bytes flat = Concat(Concat(AtomBytes("free", Bytes(4, 0)), largeMdat), MovieAtom());
  const Bytes noMovieFork = BuildResourceFork({{FourCC("PICT"), 1, Bytes(3, 0), std::nullopt}});
  // A damaged companion does no harm as long as the data fork has a movie of its own. The next
  // test has the other case, where the damage becomes the error reported.
  const Bytes damagedFork = Bytes(10, 0xFF);
  for (const Bytes* companion : {static_cast<const Bytes*>(nullptr), &noMovieFork, &damagedFork}) {
    std::filesystem::remove(Path("clip.qtr"));
    if (companion) WriteFile(Path("clip.qtr"), *companion);
    WriteFile(Path("clip.bak"), flat);
    int16_t resId = 0;
    Movie movie = Open("clip.bak", &resId);
    ASSERT_NE(movie, nullptr) << GetMoviesErrorReason();
    // An id of -1 tells the caller that the movie came from the data fork and from no resource.
    EXPECT_EQ(resId, -1);
    DisposeMovie(movie);
  }
}

TEST_F(MoviesApi, NoMovieAnywhereNamesWhatIsMissing) {
  struct Case {
    // Used for the trace alone, to tell the cases apart when one fails.
    const char* name;
    Bytes companion;  // empty: none written
    Bytes dataFork;
    OSErr code;
    const char* reason;
  };
  // The codes differ with what was found. Nothing anywhere gives noMovieFound; a companion that
  // cannot be read gives its own error, because it may be the one that held the movie; a movie
  // atom that is there but cut short gives invalidMovie. That last one states 256 bytes, of which
  // the file has 9.
  const Case cases[] = {
      {"NoCompanionMacDataFork",
       {},
       MacDataFork(),
       noMovieFound,
       "no movie: no resource fork found beside clip.bak (looked for clip.qtr) and the data fork "
       "holds no movie atom"},
      {"NoCompanionBareMedia",
       {},
       Bytes(40, 0x03),
       noMovieFound,
       "no movie: no resource fork found beside clip.bak (looked for clip.qtr) and the data fork "
       "holds no movie atom"},
      {"NoCompanionEmptyDataFork",
       {},
       {},
       noMovieFound,
       "no movie: no resource fork found beside clip.bak (looked for clip.qtr) and the data fork "
       "holds no movie atom"},
      {"CompanionWithoutMovie", BuildResourceFork({{FourCC("PICT"), 1, Bytes(3, 0), std::nullopt}}),
       MacDataFork(), noMovieFound,
       "no movie: clip.qtr holds no 'moov' resource and the data fork holds no movie atom"},
      {"DamagedCompanion", Bytes(10, 0xFF), MacDataFork(), mapReadErr,
       "clip.qtr: too short for a resource fork header (10 bytes)"},
      {"DataForkMovieAtomCutShort",
       {},
       Concat(AtomBytes("free", {}), Bytes{0, 0, 1, 0, 'm', 'o', 'o', 'v', 0}),
       invalidMovie,
       "clip.bak: movie atom runs past the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The companion is removed for each case, because a case without one writes none; the data
    // fork is simply written over.
    std::filesystem::remove(Path("clip.qtr"));
    if (!c.companion.empty()) WriteFile(Path("clip.qtr"), c.companion);
    WriteFile(Path("clip.bak"), c.dataFork);
    auto [code, reason] = OpenFailure("clip.bak");
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(reason, c.reason);
  }
}

TEST_F(MoviesApi, AMovieResourceThatDoesNotParseGivesTheParseError) {
  WriteFile(Path("clip.bak"), MacDataFork());
  // The 'trak' inside claims 99 bytes where its parent holds 8. The resource itself is found, so
  // the error is the parser's, and the reason starts with the companion's name because the atom
  // came from there.
  WriteFile(Path("clip.qtr"), BuildResourceFork(CompanionResources(
                                  AtomBytes("moov", Bytes{0, 0, 0, 99, 't', 'r', 'a', 'k'}))));
  auto [code, reason] = OpenFailure("clip.bak");
  EXPECT_EQ(code, invalidMovie);
  EXPECT_THAT(reason, testing::StartsWith("clip.qtr: "));
}

TEST_F(MoviesApi, OpenMovieFileRefusesAMissingDataFork) {
  FSSpec spec = SpecFor(Path("clip.bak"));
  // Not 0 at the start, so that the test can see the failed open clear it.
  int16_t ref = 5;
  EXPECT_EQ(OpenMovieFile(&spec, &ref, fsRdWrPerm), fnfErr);
  EXPECT_EQ(ref, 0);
  EXPECT_STREQ(GetMoviesErrorReason(), "clip.bak: not found");
  // Any pointer that is not null serves, as the test never uses it as a movie. The failed call
  // must set it to null, so that a caller cannot go on with an old value.
  Movie movie = reinterpret_cast<Movie>(&spec);
  EXPECT_EQ(NewMovieFromFile(&movie, 0, nullptr, nullptr, newMovieActive, nullptr), paramErr);
  EXPECT_EQ(movie, nullptr);
}

TEST_F(MoviesApi, FlattensAfterTheMovieFileIsClosedAndReplacesOnlyWhenAsked) {
  WriteFile(Path("clip.bak"), MacDataFork());
  WriteFile(Path("clip.qtr"), BuildResourceFork(CompanionResources(MovieAtom())));
  Movie movie = Open("clip.bak");  // closes its movie file
  ASSERT_NE(movie, nullptr) << GetMoviesErrorReason();

  WriteFile(Path("clip.mov"), Bytes{'o', 'l', 'd'});
  // Without the delete flag a file at the output's name is an error, and its three old bytes must
  // survive the attempt.
  EXPECT_EQ(Flatten(movie, "clip.mov", 0), dupFNErr);
  EXPECT_STREQ(GetMoviesErrorReason(), "clip.mov: already exists");
  EXPECT_EQ(ReadFile(Path("clip.mov")), (Bytes{'o', 'l', 'd'}));

  ASSERT_EQ(Flatten(movie, "clip.mov"), noErr) << GetMoviesErrorReason();
  // A success also clears the reason that the refused attempt left.
  EXPECT_STREQ(GetMoviesErrorReason(), "");
  const Bytes flat = ReadFile(Path("clip.mov"));
  // Checked before the type at bytes 4 to 7 is read, so that a file too short ends the test and
  // not the process.
  ASSERT_GE(flat.size(), 16u);
  EXPECT_EQ(movie::LoadU32BE(flat.data() + 4), FourCC("ftyp"));

  // The flattened file opens as a movie in its turn: its movie atom is in the data fork.
  std::filesystem::remove(Path("clip.qtr"));
  // The companion had to go first: clip.qtr has the same base name as clip.mov, so the movie would
  // have come from it again and not from the flattened file.
  int16_t resId = 0;
  Movie again = Open("clip.mov", &resId);
  ASSERT_NE(again, nullptr) << GetMoviesErrorReason();
  EXPECT_EQ(resId, -1);
  DisposeMovie(again);
  DisposeMovie(movie);

  // A movie already disposed of is refused as a bad argument, before any output is created.
  EXPECT_EQ(Flatten(movie, "other.mov"), paramErr);  // disposed of
  EXPECT_FALSE(std::filesystem::exists(Path("other.mov")));
}

// With createMovieFileDeleteCurFile the file at the output's name when the call starts gives way
// to the new movie, but one put there while the movie is written (another worker's output) is
// never replaced: the call fails and keeps it, and the older file is put back or kept aside.
TEST_F(MoviesApi, FlattenReplacesOnlyTheFileThatWasThereWhenItStarted) {
  WriteFile(Path("clip.bak"), MacDataFork());
  WriteFile(Path("clip.qtr"), BuildResourceFork(CompanionResources(MovieAtom())));
  Movie movie = Open("clip.bak");
  ASSERT_NE(movie, nullptr) << GetMoviesErrorReason();
  const Bytes old = {'o', 'l', 'd'}, theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  // Lists the files in the folder that carry our temporary names. It is called after each
  // flattening to see whether an older file was kept aside.
  const auto leftovers = [&] {
    std::vector<std::string> ours;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      if (entry.path().filename().string().find(".kestrune-") != std::string::npos)
        ours.push_back(entry.path().filename().string());
    return ours;
  };
  struct Case {
    const char* name;
    bool oldThere;
    // Counts the renames of one flattening. With nothing at the output's name the first rename
    // puts the new movie there; with an older file the first moves that aside and the second
    // brings in the movie. So 1 and 2 both mean the moment just before the movie takes its name.
    int renameBeforeWhichTheyWrite;  // 0: nobody else writes
  };
  const Case cases[] = {
      {"replaces the older file", true, 0},
      {"nothing there, another file appears", false, 1},
      {"older file aside, another file appears", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case decides for itself whether an older file is there, so what the last one left has
    // to go.
    std::filesystem::remove(Path("clip.mov"));
    if (c.oldThere) WriteFile(Path("clip.mov"), old);
    // Made new for each case, so that its count of renames starts at the first one.
    platform_test::FaultDisk disk;
    if (c.renameBeforeWhichTheyWrite != 0)
      disk.Before(platform_test::Step::kRename, c.renameBeforeWhichTheyWrite,
                  [&] { WriteFile(Path("clip.mov"), theirs); });
    const OSErr result = Flatten(movie, "clip.mov");
    if (c.renameBeforeWhichTheyWrite == 0) {
      EXPECT_EQ(result, noErr) << GetMoviesErrorReason();
      EXPECT_EQ(movie::LoadU32BE(ReadFile(Path("clip.mov")).data() + 4), FourCC("ftyp"));
      EXPECT_THAT(leftovers(), testing::IsEmpty());
      continue;
    }
    // The other worker's file wins in both cases: the call reports a duplicate name and leaves
    // their bytes as they are.
    EXPECT_EQ(result, dupFNErr);
    EXPECT_EQ(ReadFile(Path("clip.mov")), theirs);
    const std::vector<std::string> kept = leftovers();
    // With no older file there is nothing to keep, so the new movie's temporary file must be gone
    // as well.
    if (!c.oldThere) {
      EXPECT_THAT(kept, testing::IsEmpty());
      continue;
    }
    // The older file cannot go back under a taken name: it stays aside, and the reason says where.
    ASSERT_EQ(kept.size(), 1u);
    // The one file left has to be the old movie's bytes and not the half-finished new output.
    EXPECT_EQ(ReadFile(Path(kept[0])), old);
    EXPECT_THAT(GetMoviesErrorReason(), testing::HasSubstr(kept[0]));
  }
  DisposeMovie(movie);
}

TEST_F(MoviesApi, FlattenRefusesMissingArguments) {
  // Media and movie atom in one file, so no companion is needed to get a valid movie. The calls
  // below then each have a single thing wrong.
  WriteFile(Path("clip.bak"), Concat(AtomBytes("mdat", Bytes(64, 0x5A)), MovieAtom()));
  Movie movie = Open("clip.bak");
  ASSERT_NE(movie, nullptr) << GetMoviesErrorReason();
  FSSpec out = SpecFor(Path("clip.mov"));
  EXPECT_EQ(FlattenMovie(movie, flattenAddMovieToDataFork, nullptr, 0, smCurrentScript,
                         createMovieFileDeleteCurFile, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetMoviesError(), paramErr);
  // Without flattenAddMovieToDataFork the call is refused: the flag has to be given for a movie to
  // be written.
  FlattenMovie(movie, 0, &out, 0, smCurrentScript, createMovieFileDeleteCurFile, nullptr, nullptr);
  EXPECT_EQ(GetMoviesError(), paramErr);
  FlattenMovie(nullptr, flattenAddMovieToDataFork, &out, 0, smCurrentScript,
               createMovieFileDeleteCurFile, nullptr, nullptr);
  EXPECT_EQ(GetMoviesError(), paramErr);
  EXPECT_FALSE(std::filesystem::exists(Path("clip.mov")));
  DisposeMovie(movie);
}

// Holds what the last call reported and how many calls there were, which is enough to see that
// progress was made and reached its end.
struct ProgressSeen {
  int calls = 0;
  uint64_t done = 0;
  uint64_t total = 0;
};

void NoteProgress(uint64_t done, uint64_t total, void* context) {
  // The context is the pointer given to SetMoviesProgressProc, handed back unchanged; the cast
  // must match the type registered there.
  auto* seen = static_cast<ProgressSeen*>(context);
  ++seen->calls;
  seen->done = done;
  seen->total = total;
}

TEST_F(MoviesApi, FlatteningReportsProgressThroughTheProcGiven) {
  // One video track of two chunks in a Macintosh data fork (zero-size 'mdat' header).
  movie_atoms::TrackSpec video;
  // Two samples, 10 and 20 bytes long. The first starts right behind the 8-byte 'mdat' header and
  // the second at 8 + 10 = 18, so the media ends at 38, within the 48 bytes of the data fork.
  video.sizes = {10, 20};
  video.offsets = {8, 18};
  const Bytes dataFork = Concat(Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'}, Bytes(40, 0x77));
  WriteFile(Path("clip.bak"), dataFork);
  WriteFile(Path("clip.qtr"), BuildResourceFork(CompanionResources(movie_atoms::MovieOf({video}))));
  Movie movie = Open("clip.bak");
  ASSERT_NE(movie, nullptr) << GetMoviesErrorReason();
  ProgressSeen seen;
  SetMoviesProgressProc(NoteProgress, &seen);
  EXPECT_EQ(Flatten(movie, "clip.mov"), noErr) << GetMoviesErrorReason();
  // Has to be unset before the test returns: the context points to a local variable, and a later
  // flattening would write to it after its end.
  SetMoviesProgressProc(nullptr, nullptr);
  DisposeMovie(movie);
  EXPECT_GT(seen.calls, 0);
  // 10 + 20 = 30, the bytes the track refers to, not the 40 that follow the header in the data
  // fork.
  EXPECT_EQ(seen.total, 30u);
  EXPECT_EQ(seen.done, seen.total);
}

// The real Macintosh movies of the shared samples folder, where it is present.
TEST_F(MoviesApi, RealSampleMoviesOpenOrSayWhyNot) {
  const char* given = std::getenv("KESTRUNE_SAMPLES");
  const char* source = std::getenv("KESTRUNE_SOURCE_DIR");
  // An empty KESTRUNE_SAMPLES counts as not set. The folder is then looked for beside the source
  // directory, or beside the working directory if that is not given either.
  const std::filesystem::path samples =
      given && *given ? std::filesystem::path(given)
                      : std::filesystem::path(source ? source : ".") / ".." / "shared" / "samples";
  if (!std::filesystem::exists(samples / "Demo House.mov"))
    GTEST_SKIP() << "the sample movies are not here (they are not ours to commit)";
  // Copies (writable, though the originals are read-only), so nothing is written beside them.
  WriteFile(Path("Demo House.mov"), ReadFile((samples / "Demo House.mov").string()));
  // The copy's name decides which companion is looked for: Titanic.bak leads to Titanic.qtr, which
  // is not in the test's folder, and the reason below must say so.
  WriteFile(Path("Titanic.bak"), ReadFile((samples / "Titanic (data fork only).mov").string()));

  int16_t resId = 0;
  Movie house = Open("Demo House.mov", &resId);
  ASSERT_NE(house, nullptr) << GetMoviesErrorReason();
  EXPECT_EQ(resId, -1);  // its movie atom follows the 'mdat' in the data fork
  EXPECT_EQ(Flatten(house, "house.mov"), noErr) << GetMoviesErrorReason();
  DisposeMovie(house);

  auto [code, reason] = OpenFailure("Titanic.bak");
  EXPECT_EQ(code, noMovieFound);
  EXPECT_EQ(reason, "no movie: no resource fork found beside Titanic.bak (looked for Titanic.qtr) "
                    "and the data fork holds no movie atom");
}

}  // namespace
