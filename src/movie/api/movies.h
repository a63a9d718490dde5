// Kestrune's movie toolbox: the classic movie-toolbox calls the driver makes, under their
// published names and with their published constants, implemented by Kestrune itself.
// A C-style edge: plain types, error codes, no exceptions cross it.
#ifndef KESTRUNE_MOVIES_H
#define KESTRUNE_MOVIES_H

#include <cstdint>

#include "result_codes.h"

typedef int16_t ScriptCode;
typedef uint32_t OSType;
typedef unsigned char Boolean;
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStringPtr;
typedef const unsigned char* ConstStr255Param;

// A file record (FSSpec). Ours holds the whole path as a Pascal string (a length byte, then up
// to 255 characters), as given to FSMakeFSSpec.
struct FSSpec {
  int16_t vRefNum;
  int32_t parID;
  unsigned char name[256];
};
typedef FSSpec* FSSpecPtr;

// A movie: an opaque handle, null for none.
typedef struct MovieRecord* Movie;

// Constants the driver passes.
constexpr int16_t newMovieActive = 1;
constexpr int8_t fsRdWrPerm = 3;
constexpr int32_t flattenAddMovieToDataFork = 1;
constexpr ScriptCode smCurrentScript = -2;
constexpr int32_t createMovieFileDeleteCurFile = static_cast<int32_t>(0x80000000u);

OSErr InitializeQTML(long flags);
OSErr EnterMovies();
void ExitMovies();
void TerminateQTML();

// Turn a zero-terminated string into a Pascal string in place, and back.
StringPtr c2pstr(char* text);
char* p2cstr(StringPtr text);

// Records the path. Returns fnfErr (with the record filled) for a file that does not exist yet.
OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, ConstStr255Param fileName, FSSpec* spec);

// Opens the data fork (the named file) and its resource fork (the .qtr companion beside it).
OSErr OpenMovieFile(const FSSpec* fileSpec, int16_t* resRefNum, int8_t permission);
// resId null: the first movie resource, else a movie atom at the top of the data fork.
OSErr NewMovieFromFile(Movie* theMovie, int16_t resRefNum, int16_t* resId, StringPtr resName,
                       int16_t newMovieFlags, Boolean* dataRefWasChanged);
OSErr CloseMovieFile(int16_t resRefNum);
// Writes a self-contained movie at theFile. Always returns null (no new movie is opened);
// GetMoviesError tells the outcome.
Movie FlattenMovie(Movie theMovie, long movieFlattenFlags, const FSSpec* theFile, OSType creator,
                   ScriptCode scriptTag, long createMovieFileFlags, int16_t* resId,
                   ConstStringPtr resName);
OSErr GetMoviesError();
void DisposeMovie(Movie theMovie);

// Kestrune's own: a plain-language reason for the last failure, such as
// "clip.qtr: resource map runs past the end of the file"; "" after a success.
const char* GetMoviesErrorReason();

// Kestrune's own: the file a movie's description was read from: the companion holding its
// resource fork, or "" when the movie atom came from the data fork itself (which then wins over
// any companion, as players of the time read a companion only for a data fork without a movie).
const char* GetMovieDescriptionFile(Movie theMovie);

// Kestrune's own: where the resource fork of a data fork lies when it is not in the .qtr
// companion beside it: a file holding the raw fork, or an AppleDouble file holding it as an
// entry (._clip.mov, .AppleDouble/clip.mov, .rsrc/clip.mov...). Every later OpenMovieFile of
// dataForkPath takes its resource fork from there instead of looking for a companion; a null
// file forgets the place again.
OSErr SetMovieFileResourceFork(const char* dataForkPath, const char* file);
// Kestrune's own: the resource fork of dataForkPath lies in an attribute the file system keeps
// beside the data fork itself (an extended attribute, an NTFS stream: see platform's Disk), read
// whole at every later OpenMovieFile of it. SetMovieFileResourceFork with a null file forgets it.
OSErr SetMovieFileResourceForkAttribute(const char* dataForkPath, const char* attribute);

// Kestrune's own: a fork that lies in stretches of a file (a fork inside a MacBinary file, an
// AppleSingle file or a disk image), read in place.
struct MovieFileRange {
  uint64_t offset;
  uint64_t length;
};
struct MovieForkInFile {
  const char* path;  // null: there is no such fork
  const MovieFileRange* ranges;
  long rangeCount;
  // Set, the ranges are of this file of the program's own, a view of path (the disk a raw CD
  // rip or a compressed image holds, say), instead of the file at path.
  const void* view;
};
// A file beside the movie that a data reference may name by its plain name (the files of the
// movie's folder on a disk image).
struct MovieNeighbour {
  const char* name;  // the Macintosh name's bytes
  MovieForkInFile dataFork;
};
struct MovieForks {
  const char* shownName;  // starts every reason: "clip.bin", "Quick Clips.iso: Intro/clip"
  MovieForkInFile dataFork;
  MovieForkInFile resourceFork;
  // External media are looked for by plain name among the neighbours when there are any, else
  // in this folder of the host (null: none is looked for).
  const char* mediaFolder;
  const MovieNeighbour* neighbours;
  long neighbourCount;
  // The Macintosh modification date (seconds since 1904), given to the output; 0 for none.
  uint32_t modified;
  // Set, the output takes the place of a file of its name in one rename (the input itself, a
  // MacBinary file that goes once its movie is written); else such a file is never replaced.
  Boolean replaceOutput;
};
// Kestrune's own: makes the movie of the two forks (as NewMovieFromFile chooses it) and flattens
// it into a new file at outputPath, complete and durable before it has that name; an existing
// file there is replaced only with replaceOutput (else dupFNErr). GetMoviesError and GetMoviesErrorReason tell the
// outcome, as for FlattenMovie.
OSErr FlattenMovieForks(const MovieForks* forks, const char* outputPath);

// Kestrune's own: FlattenMovieForks for an output whose input stays (a movie of a disk image,
// which is only read), made durable together with others: the output is written under its
// temporary name and held, and the held ones are synced, renamed and their folders synced in
// one pass once enough are held (tens of movies, hundreds of MB) or at FinishHeldMovies; each
// is synced before it has its name, as ever, and a kill leaves the held ones under their
// temporary names. done is called with context once the output is in place and durable, or
// with the reason it is not, in the order the movies were given. A movie that cannot be
// written fails at once, as FlattenMovieForks does, after the held ones have been finished
// (their done called), so that the outcomes come in order; done is not called for it.
typedef void (*HeldMovieProc)(OSErr result, const char* reason, void* context);
OSErr FlattenMovieForksHeld(const MovieForks* forks, const char* outputPath, HeldMovieProc done,
                            void* context);
// Kestrune's own: puts every held output in place, calling done for each. noErr when all are
// in place, else the error of the first that is not.
OSErr FinishHeldMovies();

// Kestrune's own: what the movie of the two forks holds, as FlattenMovieForks would make it,
// read without writing anything. noErr with the info filled, else the error (GetMoviesError and
// GetMoviesErrorReason tell it too).
constexpr long kMovieInfoMaxTracks = 16;
struct MovieTrackInfo {
  OSType handler;  // the media handler's type: 'vide', 'soun', 'text'... (0 when not told)
  OSType codec;    // the format of the first sample description (0 for none)
  uint16_t width;  // a video track's frames, as its first sample description gives them
  uint16_t height;  // (0 for other tracks, or where it gives none)
};
struct MovieForksInfo {
  long trackCount;  // every track of the movie; the first kMovieInfoMaxTracks are described
  MovieTrackInfo tracks[kMovieInfoMaxTracks];
  uint32_t timeScale;  // units per second of duration (0 when the movie header says none)
  uint64_t duration;
};
OSErr GetMovieForksInfo(const MovieForks* forks, MovieForksInfo* info);


// Kestrune's own: FlattenMovie writes the output under a short name of its own beside it that
// ends in this ("clip.mov.3e1f5a2b.kestrune-partial": the name's start and a hash of the whole
// name) until the file is complete and durable, then renames it into place.
constexpr const char* kFlattenPartialSuffix = ".kestrune-partial";
// Kestrune's own: with createMovieFileDeleteCurFile, a file at the output's name is moved aside
// under a name of ours ending in this while the new movie is written, and removed once that is
// in place and durable; after a failure it is put back, or kept under that name when another
// file took its place meanwhile.
constexpr const char* kFlattenReplacedSuffix = ".kestrune-replaced";

// Kestrune's own: a progress callback for long flattenings (bytes done, bytes in all), or null.
typedef void (*MoviesProgressProc)(uint64_t done, uint64_t total, void* context);
void SetMoviesProgressProc(MoviesProgressProc proc, void* context);

#endif
