// kestrune-flatten <data fork> <output.mov>
// Opens a Macintosh movie (the data fork named, its resource fork in the .qtr companion beside
// it, or a movie atom in the data fork itself) and writes it as one self-contained movie, using
// only the movie-toolbox calls. On failure prints the code and the reason on standard error and
// exits with 1.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "movies.h"

namespace {

// The creator of the movies we write: 'TVOD', the movie player's.
constexpr OSType kCreatorTVOD =
    (OSType{'T'} << 24) | (OSType{'V'} << 16) | (OSType{'O'} << 8) | OSType{'D'};

int Fail(const char* what, OSErr code, const std::string& reason) {
  std::fprintf(stderr, "kestrune-flatten: %s failed (%d): %s\n", what, static_cast<int>(code),
               reason.c_str());
  return 1;
}

int Fail(const char* what, OSErr code) { return Fail(what, code, GetMoviesErrorReason()); }

// An FSSpec for a path; fnfErr is fine for a file that does not exist yet.
OSErr MakeSpec(const char* path, FSSpec* spec) {
  std::vector<char> text(path, path + std::strlen(path) + 1);
  if (text.size() > 256) return paramErr;
  StringPtr pascal = c2pstr(text.data());
  OSErr err = FSMakeFSSpec(0, 0, pascal, spec);
  return err == fnfErr ? noErr : err;
}

int Flatten(const char* input, const char* output) {
  FSSpec inSpec{};
  FSSpec outSpec{};
  if (OSErr err = MakeSpec(input, &inSpec); err != noErr) return Fail("FSMakeFSSpec", err);
  if (OSErr err = MakeSpec(output, &outSpec); err != noErr) return Fail("FSMakeFSSpec", err);

  int16_t resRef = 0;
  if (OSErr err = OpenMovieFile(&inSpec, &resRef, fsRdWrPerm); err != noErr)
    return Fail("OpenMovieFile", err);
  Movie movie = nullptr;
  OSErr err = NewMovieFromFile(&movie, resRef, nullptr, nullptr, newMovieActive, nullptr);
  if (err == noErr && movie == nullptr) err = GetMoviesError();
  // Closing succeeds and clears the last reason, so keep it first.
  const std::string reason = GetMoviesErrorReason();
  CloseMovieFile(resRef);
  if (err != noErr || movie == nullptr) return Fail("NewMovieFromFile", err, reason);

  FlattenMovie(movie, flattenAddMovieToDataFork, &outSpec, kCreatorTVOD, smCurrentScript,
               createMovieFileDeleteCurFile, nullptr, nullptr);
  err = GetMoviesError();
  int status = err == noErr ? 0 : Fail("FlattenMovie", err);
  DisposeMovie(movie);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kestrune-flatten <data fork> <output.mov>\n");
    return 2;
  }
  if (OSErr err = InitializeQTML(0); err != noErr) return Fail("InitializeQTML", err);
  if (OSErr err = EnterMovies(); err != noErr) return Fail("EnterMovies", err);
  int status = Flatten(argv[1], argv[2]);
  ExitMovies();
  TerminateQTML();
  return status;
}
