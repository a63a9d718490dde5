// Kestrune's movie toolbox: the classic movie-toolbox calls the driver makes, under their
// published names and with their published constants, implemented by Kestrune itself.
// A C-style edge: plain types, error codes, no exceptions cross it.
#ifndef KESTRUNE_MOVIES_H
#define KESTRUNE_MOVIES_H

#include <cstdint>

typedef int16_t OSErr;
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

// Result codes.
constexpr OSErr noErr = 0;
constexpr OSErr dskFulErr = -34;
constexpr OSErr ioErr = -36;
constexpr OSErr eofErr = -39;
constexpr OSErr fnfErr = -43;
constexpr OSErr dupFNErr = -48;
constexpr OSErr paramErr = -50;
constexpr OSErr memFullErr = -108;
constexpr OSErr resNotFound = -192;
constexpr OSErr mapReadErr = -199;
constexpr OSErr couldNotResolveDataRef = -2000;
constexpr OSErr invalidMovie = -2010;
constexpr OSErr invalidSampleTable = -2011;
constexpr OSErr invalidDataRef = -2012;
constexpr OSErr movieToolboxUninitialized = -2020;
constexpr OSErr noMovieFound = -2048;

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

// Kestrune's own: recognises a whole-file archive of a Macintosh file (BinHex 4.0, AppleSingle)
// by its content and decodes it into the two-file shape: the data fork into dataForkName and the
// resource fork into companionName, both new, complete and synced before they have their names.
// *decoded is 0 when the file is no such archive (and nothing is written). On failure nothing
// written is left, and the archive is never changed.
OSErr DecodeMovieArchive(const char* name, const char* dataForkName, const char* companionName,
                         Boolean* decoded);

// Kestrune's own: where the resource fork of the data fork named lies, among the places a copy
// between a Macintosh and another system puts it (the .qtr companion, ._name, __MACOSX folders,
// .AppleDouble, .rsrc, name.rsrc): the first that holds a movie resource. Its path goes to path
// (size bytes with the terminator); for none, fnfErr, and path receives the places looked in
// ("clip.qtr, ._clip.mov, ...").
OSErr FindMovieResourceFork(const char* dataForkName, char* path, long size);

// Kestrune's own: for a data fork that holds no movie, what its media look like and that
// kestrune --rebuild can rebuild it ("the data fork holds 11 'rle ' frames of 64x49 and no
// sound; ..."), or "" when they are nothing the rebuild knows.
const char* GetMovieRebuildHint(const char* dataForkName);

// Kestrune's own: takes away the resource fork a movie was made from (the file
// GetMovieDescriptionFile named): the file is deleted, or, where it is an AppleDouble or
// AppleSingle file carrying more (Finder info, a comment), rewritten without its resource fork.
OSErr ConsumeMovieResourceFork(const char* path);

// Kestrune's own: the movies on a Macintosh disk image (HFS or HFS+; bare, behind an Apple
// Partition Map, on a hybrid ISO 9660 disc, or a Disk Copy 4.2 floppy image). The image is only
// read. OpenMovieDiskImage recognises it by its content: for a file that is no disk image it
// returns noErr with *image null, so that the file is taken as a movie; a damaged image fails
// with a reason. Each movie's flattened copy goes beside the image, in a folder named after it,
// at the path GetDiskImageMovieInfo gives; an existing file there is never replaced (dupFNErr).
typedef struct MovieDiskImageRecord* MovieDiskImage;
OSErr OpenMovieDiskImage(const char* name, MovieDiskImage* image, long* movieCount);
// The folder the movies go in ("Quick Clips" beside "Quick Clips.iso").
const char* GetDiskImageFolder(MovieDiskImage image);
// The index-th movie (from 0): its folders and name on the volume ("Intro/clip") and the path of
// its flattened copy; each written with its terminator in at most size bytes.
OSErr GetDiskImageMovieInfo(MovieDiskImage image, long index, char* volumePath,
                            long volumePathSize, char* outputPath, long outputPathSize);
OSErr FlattenDiskImageMovie(MovieDiskImage image, long index);
void CloseMovieDiskImage(MovieDiskImage image);

// Kestrune's own: FlattenMovie writes the output under a short name of its own beside it that
// ends in this ("clip.mov.3e1f5a2b.kestrune-partial": the name's start and a hash of the whole
// name) until the file is complete and durable, then renames it into place.
constexpr const char* kFlattenPartialSuffix = ".kestrune-partial";

// Kestrune's own: a progress callback for long flattenings (bytes done, bytes in all), or null.
typedef void (*MoviesProgressProc)(uint64_t done, uint64_t total, void* context);
void SetMoviesProgressProc(MoviesProgressProc proc, void* context);

#endif
