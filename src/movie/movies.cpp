// The calls of movies.h: the toolbox's state (started or not, open movie files, live movies, the
// last error and its reason), opening a movie from its data fork and .qtr companion, and
// flattening it through the flattener. Every call that can fail records its outcome for
// GetMoviesError and GetMoviesErrorReason.
#include "movies.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "atoms.h"
#include "file.h"
#include "caps.h"
#include "flatten.h"
#include "images.h"
#include "movie_source.h"
#include "parsed_movie.h"
#include "reader.h"
#include "resource_fork.h"
#include "rebuild/scan.h"
#include "shapes/fork_places.h"
#include "shapes/two_files.h"
#include "util.h"

struct MovieDiskImageRecord {
  movie::DiskImage image;
};

struct MovieRecord {
  movie::ParsedMovie movie;
  movie::MediaSource media;
  std::string descriptionFile;  // the companion it came from, or "" for the data fork
};

namespace {

using movie::Error;
using movie::Fail;
using movie::FourCC;
using movie::Result;

constexpr uint32_t kMovieType = FourCC("moov");

struct OpenMovie {
  std::string dataForkPath;
  movie::File dataFork;
  std::string companionName;  // base.qtr, as looked for
  std::string companionPath;  // where it was found; "" when there is none
  // The companion's resource fork, or why it could not be read; nothing when there is none.
  std::optional<Result<movie::ResourceFork>> resourceFork;
};

struct Toolbox {
  bool qtmlInitialized = false;
  bool moviesEntered = false;
  OSErr lastError = noErr;
  std::string lastReason;
  std::map<int16_t, OpenMovie> files;
  int16_t nextRefNum = 1;
  std::map<const MovieRecord*, std::unique_ptr<MovieRecord>> movies;
  MoviesProgressProc progress = nullptr;
  void* progressContext = nullptr;
};

Toolbox& State() {
  static Toolbox toolbox;
  return toolbox;
}

OSErr Record(OSErr code, std::string reason) {
  State().lastError = code;
  State().lastReason = code == noErr ? std::string() : std::move(reason);
  return code;
}
OSErr Record(const Error& error) { return Record(error.code, error.reason); }
OSErr RecordSuccess() { return Record(noErr, ""); }

bool Entered() {
  if (State().moviesEntered) return true;
  Record(movieToolboxUninitialized,
         "the movie toolbox is not started (EnterMovies was not called)");
  return false;
}

std::string SpecPath(const FSSpec& spec) {
  return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
}

// The movie atom NewMovieFromFile makes its movie from: the resource asked for; else the data
// fork's own complete movie atom, else the first 'moov' resource, else a damaged data fork atom.
Result<movie::FoundMovie> FindMovieAtom(OpenMovie& file, std::optional<int16_t> wantedId) {
  const movie::ResourceFork* fork = nullptr;
  if (file.resourceFork && file.resourceFork->ok()) fork = &file.resourceFork->value();
  if (wantedId) {
    if (file.resourceFork && !file.resourceFork->ok()) return file.resourceFork->error();
    const movie::Resource* res = fork ? fork->Find(kMovieType, *wantedId) : nullptr;
    if (!res) {
      const char* missing =
          fork ? " holds no 'moov' resource " : " not found, so there is no 'moov' resource ";
      return Fail(resNotFound, file.companionName + missing + std::to_string(*wantedId));
    }
    return movie::MovieFromResource(*fork, *res, file.companionName);
  }
  auto chosen = movie::ChooseMovieAtom(file.dataFork, fork, file.companionName);
  MOVIE_TRY(chosen);
  if (*chosen) return std::move(**chosen);
  // No movie anywhere: a damaged companion says more than "not found".
  if (file.resourceFork && !file.resourceFork->ok()) return file.resourceFork->error();
  if (fork)
    return Fail(noMovieFound, "no movie: " + file.companionName +
                                  " holds no 'moov' resource and the data fork holds no movie atom");
  return Fail(noMovieFound, "no movie: no resource fork found beside " +
                                movie::BaseName(file.dataForkPath) + " (looked for " +
                                movie::shapes::DescribeForkPlaces(movie::shapes::ForkPlaces(file.dataForkPath), true) +
                                ") and the data fork holds no movie atom");
}

void WritePascalName(const std::string& name, StringPtr out) {
  const std::size_t length = name.size() < 255 ? name.size() : 255;
  out[0] = static_cast<unsigned char>(length);
  std::memcpy(out + 1, name.data(), length);
}

int16_t NextFreeRefNum() {
  Toolbox& t = State();
  while (t.nextRefNum <= 0 || t.files.count(t.nextRefNum)) {
    t.nextRefNum = t.nextRefNum <= 0 ? 1 : static_cast<int16_t>(t.nextRefNum + 1);
  }
  return t.nextRefNum++;
}

}  // namespace

OSErr InitializeQTML(long /*flags*/) {
  State().qtmlInitialized = true;
  return RecordSuccess();
}

OSErr EnterMovies() {
  if (!State().qtmlInitialized)
    return Record(movieToolboxUninitialized, "EnterMovies was called before InitializeQTML");
  State().moviesEntered = true;
  return RecordSuccess();
}

void ExitMovies() {
  State().files.clear();  // closes every movie file still open
  State().moviesEntered = false;
}

void TerminateQTML() {
  ExitMovies();
  State().movies.clear();
  State().qtmlInitialized = false;
}

StringPtr c2pstr(char* text) {
  if (!text) return nullptr;
  std::size_t length = std::strlen(text);
  if (length > 255) length = 255;
  std::memmove(text + 1, text, length);
  text[0] = static_cast<char>(length);
  return reinterpret_cast<StringPtr>(text);
}

char* p2cstr(StringPtr text) {
  if (!text) return nullptr;
  const std::size_t length = text[0];
  std::memmove(text, text + 1, length);
  text[length] = '\0';
  return reinterpret_cast<char*>(text);
}

OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, ConstStr255Param fileName, FSSpec* spec) {
  if (!fileName || !spec || fileName[0] == 0) return paramErr;
  spec->vRefNum = vRefNum;
  spec->parID = dirID;
  std::memcpy(spec->name, fileName, fileName[0] + 1u);
  return movie::IsFile(SpecPath(*spec)) ? noErr : fnfErr;
}

static OSErr OpenMovieFileUnguarded(const FSSpec* fileSpec, int16_t* resRefNum, int8_t permission) {
  if (resRefNum) *resRefNum = 0;
  if (!Entered()) return movieToolboxUninitialized;
  if (!fileSpec || !resRefNum || fileSpec->name[0] == 0 || permission < 0 || permission > 4)
    return Record(paramErr,
                  "OpenMovieFile needs an FSSpec, a place for the reference "
                  "number and a permission from 0 to 4");
  OpenMovie open;
  open.dataForkPath = SpecPath(*fileSpec);
  // Only read: flattening writes a new file and never changes the movie's own.
  auto dataFork = movie::File::Open(open.dataForkPath, movie::File::Mode::kRead);
  if (!dataFork) return Record(dataFork.error());
  open.dataFork = std::move(*dataFork);
  open.companionName = movie::shapes::CompanionName(open.dataForkPath);
  // Whatever is at the companion's name is taken, so that a folder of that name is reported as
  // what it is; a spelling in another case only when it is no other file's companion.
  if (auto companion =
          movie::shapes::FindCompanion(open.dataForkPath, movie::shapes::FileLookup())) {
    open.companionName = movie::BaseName(*companion);
    open.companionPath = *companion;
    open.resourceFork.emplace(movie::ResourceFork::Read(*companion));
  }
  // The companion comes first; where it holds no movie, the other places a copy between a
  // Macintosh and another system puts a resource fork are looked in.
  const bool companionHasMovie = open.resourceFork && open.resourceFork->ok() &&
                                 open.resourceFork->value().First(kMovieType) != nullptr;
  if (!companionHasMovie) {
    auto other = movie::shapes::FindResourceFork(open.dataForkPath, movie::shapes::FileLookup());
    if (other.ok() && other->place.kind != movie::shapes::ForkPlaceKind::kCompanion) {
      open.companionName = movie::BaseName(other->path);
      open.companionPath = other->path;
      open.resourceFork.emplace(std::move(other->fork));
    }
  }
  *resRefNum = NextFreeRefNum();
  State().files.emplace(*resRefNum, std::move(open));
  return RecordSuccess();
}

static OSErr NewMovieFromFileUnguarded(Movie* theMovie, int16_t resRefNum, int16_t* resId,
                                StringPtr resName, Boolean* dataRefWasChanged) {
  if (theMovie) *theMovie = nullptr;
  if (dataRefWasChanged) *dataRefWasChanged = 0;
  if (!Entered()) return movieToolboxUninitialized;
  if (!theMovie) return Record(paramErr, "NewMovieFromFile needs a place for the movie");
  auto file = State().files.find(resRefNum);
  if (file == State().files.end())
    return Record(paramErr,
                  "no movie file is open with reference number " + std::to_string(resRefNum));

  std::optional<int16_t> wantedId;
  if (resId && *resId != 0) wantedId = *resId;
  auto found = FindMovieAtom(file->second, wantedId);
  if (!found) return Record(found.error());
  auto model = movie::ParseMovieAtom(found->atom, found->sourceName);
  if (!model) return Record(model.error());

  auto record = std::make_unique<MovieRecord>();
  record->movie = std::move(*model);
  record->media.dataForkPath = file->second.dataForkPath;
  record->media.movieDirectory = movie::DirectoryName(file->second.dataForkPath);
  if (found->fromCompanion) record->descriptionFile = file->second.companionPath;
  *theMovie = record.get();
  State().movies.emplace(record.get(), std::move(record));
  if (resId) *resId = found->id;
  if (resName) WritePascalName(found->resourceName, resName);
  return RecordSuccess();
}

OSErr CloseMovieFile(int16_t resRefNum) {
  if (!Entered()) return movieToolboxUninitialized;
  if (State().files.erase(resRefNum) == 0)
    return Record(paramErr,
                  "no movie file is open with reference number " + std::to_string(resRefNum));
  return RecordSuccess();
}

static void FlattenMovieUnguarded(Movie theMovie, long movieFlattenFlags, const FSSpec* theFile,
                           long createMovieFileFlags) {
  if (!Entered()) return;
  auto live = State().movies.find(theMovie);
  if (!theMovie || live == State().movies.end()) {
    Record(paramErr, "FlattenMovie was given no movie, or one already disposed of");
    return;
  }
  if (!theFile || theFile->name[0] == 0) {
    Record(paramErr, "FlattenMovie was given no output file");
    return;
  }
  if (!(movieFlattenFlags & flattenAddMovieToDataFork)) {
    Record(paramErr, "only flattening into the data fork (flattenAddMovieToDataFork) is done");
    return;
  }
  const std::string output = SpecPath(*theFile);
  if (!(createMovieFileFlags & createMovieFileDeleteCurFile) && platform::CurrentDisk().Exists(output)) {
    Record(dupFNErr, movie::BaseName(output) + ": already exists");
    return;
  }
  const MoviesProgressProc proc = State().progress;
  void* const context = State().progressContext;
  movie::ProgressFn progress;
  if (proc)
    progress = [proc, context](uint64_t done, uint64_t total) { proc(done, total, context); };
  auto status = movie::FlattenMovieTo(live->second->movie, live->second->media, output, progress);
  if (status.ok()) {
    RecordSuccess();
  } else {
    Record(status.error());
  }
  return;
}

// The calls that read and build a movie fail with memFullErr where memory runs out, instead of
// ending the process.
namespace {
OSErr OutOfMemory() {
  return Record(memFullErr, "there is not enough memory for this movie");
}
}  // namespace

OSErr OpenMovieFile(const FSSpec* fileSpec, int16_t* resRefNum, int8_t permission) {
  try {
    return OpenMovieFileUnguarded(fileSpec, resRefNum, permission);
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

OSErr NewMovieFromFile(Movie* theMovie, int16_t resRefNum, int16_t* resId, StringPtr resName,
                       int16_t /*newMovieFlags*/, Boolean* dataRefWasChanged) {
  try {
    return NewMovieFromFileUnguarded(theMovie, resRefNum, resId, resName, dataRefWasChanged);
  } catch (const std::bad_alloc&) {
    if (theMovie) *theMovie = nullptr;
    return OutOfMemory();
  }
}

Movie FlattenMovie(Movie theMovie, long movieFlattenFlags, const FSSpec* theFile,
                   OSType /*creator*/, ScriptCode /*scriptTag*/, long createMovieFileFlags,
                   int16_t* /*resId*/, ConstStringPtr /*resName*/) {
  try {
    FlattenMovieUnguarded(theMovie, movieFlattenFlags, theFile, createMovieFileFlags);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  }
  return nullptr;
}

OSErr GetMoviesError() { return State().lastError; }

OSErr DecodeMovieArchive(const char* name, const char* dataForkName, const char* companionName,
                         Boolean* decoded) {
  if (decoded) *decoded = 0;
  if (!name || !dataForkName || !companionName || !decoded)
    return Record(paramErr, "DecodeMovieArchive needs three names and a place for the answer");
  try {
    auto done = movie::shapes::DecodeArchive(name, dataForkName, companionName);
    if (!done) return Record(done.error());
    *decoded = *done ? 1 : 0;
    return RecordSuccess();
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

namespace {
OSErr CopyOut(const std::string& text, char* out, long size) {
  if (!out || size <= 0 || text.size() >= static_cast<std::size_t>(size))
    return Record(paramErr, "a name does not fit the room given for it");
  std::memcpy(out, text.c_str(), text.size() + 1);
  return noErr;
}

movie::ProgressFn CurrentProgress() {
  const MoviesProgressProc proc = State().progress;
  void* const context = State().progressContext;
  if (!proc) return {};
  return [proc, context](uint64_t done, uint64_t total) { proc(done, total, context); };
}
}  // namespace

OSErr OpenMovieDiskImage(const char* name, MovieDiskImage* image, long* movieCount) {
  if (image) *image = nullptr;
  if (movieCount) *movieCount = 0;
  if (!Entered()) return movieToolboxUninitialized;
  if (!name || !*name || !image || !movieCount)
    return Record(paramErr, "OpenMovieDiskImage needs a name and places for the image and count");
  try {
    auto opened = movie::DiskImage::Open(name);
    if (!opened) return Record(opened.error());
    if (!*opened) return RecordSuccess();
    *movieCount = static_cast<long>((*opened)->movies().size());
    *image = new MovieDiskImageRecord{std::move(**opened)};
    return RecordSuccess();
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

const char* GetDiskImageFolder(MovieDiskImage image) {
  return image ? image->image.outputFolder().c_str() : "";
}

OSErr GetDiskImageMovieInfo(MovieDiskImage image, long index, char* volumePath,
                            long volumePathSize, char* outputPath, long outputPathSize) {
  if (!image || index < 0 || static_cast<std::size_t>(index) >= image->image.movies().size())
    return Record(paramErr, "there is no movie of that number on the image");
  const movie::ImageMovie& entry = image->image.movies()[static_cast<std::size_t>(index)];
  if (CopyOut(entry.volumePath, volumePath, volumePathSize) != noErr) return GetMoviesError();
  if (CopyOut(entry.outputPath, outputPath, outputPathSize) != noErr) return GetMoviesError();
  return RecordSuccess();
}

OSErr FlattenDiskImageMovie(MovieDiskImage image, long index) {
  if (!Entered()) return movieToolboxUninitialized;
  if (!image || index < 0 || static_cast<std::size_t>(index) >= image->image.movies().size())
    return Record(paramErr, "there is no movie of that number on the image");
  try {
    const auto i = static_cast<std::size_t>(index);
    auto done = image->image.Flatten(i, image->image.movies()[i].outputPath, CurrentProgress());
    return done ? RecordSuccess() : Record(done.error());
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

void CloseMovieDiskImage(MovieDiskImage image) { delete image; }

OSErr FindMovieResourceFork(const char* dataForkName, char* path, long size) {
  if (path && size > 0) path[0] = '\0';
  if (!dataForkName || !*dataForkName || !path || size <= 0)
    return Record(paramErr, "FindMovieResourceFork needs a file name and a place for the path");
  try {
    auto found = movie::shapes::FindResourceFork(dataForkName, movie::shapes::FileLookup());
    if (!found && found.error().code != fnfErr) return Record(found.error());
    if (!found) {
      const std::string places = movie::shapes::DescribeForkPlaces(movie::shapes::ForkPlaces(dataForkName), true);
      const std::size_t shown = std::min<std::size_t>(places.size(), static_cast<std::size_t>(size) - 1);
      std::memcpy(path, places.data(), shown);
      path[shown] = '\0';
      return Record(fnfErr, "no resource fork found beside " + movie::BaseName(dataForkName) +
                                " (looked for " + places + ")");
    }
    if (found->path.size() >= static_cast<std::size_t>(size))
      return Record(paramErr, movie::BaseName(found->path) + ": its path is too long");
    std::memcpy(path, found->path.c_str(), found->path.size() + 1);
    return RecordSuccess();
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

const char* GetMovieRebuildHint(const char* dataForkName) {
  static std::string hint;
  try {
    hint = dataForkName ? movie::rebuild::RebuildHint(dataForkName) : std::string();
  } catch (const std::bad_alloc&) {
    hint.clear();
  }
  return hint.c_str();
}

OSErr ConsumeMovieResourceFork(const char* path) {
  if (!path || !*path) return Record(paramErr, "ConsumeMovieResourceFork needs a file name");
  try {
    auto done = movie::shapes::ConsumeResourceFork(path);
    return done ? RecordSuccess() : Record(done.error());
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

const char* GetMovieDescriptionFile(Movie theMovie) {
  auto live = State().movies.find(theMovie);
  return live == State().movies.end() ? "" : live->second->descriptionFile.c_str();
}

const char* GetMoviesErrorReason() { return State().lastReason.c_str(); }

void DisposeMovie(Movie theMovie) {
  if (theMovie) State().movies.erase(theMovie);
}

void SetMoviesProgressProc(MoviesProgressProc proc, void* context) {
  State().progress = proc;
  State().progressContext = context;
}
