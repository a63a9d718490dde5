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
#include "caps.h"
#include "companion.h"
#include "file.h"
#include "flatten.h"
#include "mac_text.h"
#include "movie_source.h"
#include "parsed_movie.h"
#include "reader.h"
#include "reasons.h"
#include "resource_fork.h"
#include "text.h"

// What a Movie handle points to. It holds the media by path and not by open file, so a movie
// outlives CloseMovieFile on the file it came from and lasts until DisposeMovie or TerminateQTML.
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

// One entry of Toolbox::files. The data fork stays open as long as the entry exists, so erasing
// the entry is what closes it.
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
  // Keyed by the record's own address, so a handle from a caller is looked up by comparing
  // pointers and is dereferenced only once it is found.
  std::map<const MovieRecord*, std::unique_ptr<MovieRecord>> movies;
  // Where the resource forks of data forks lie that are not in their companions.
  std::map<std::string, std::string> resourceForkPlaces;
  // Those that lie in an attribute of the data fork's own file, by its name.
  std::map<std::string, std::string> resourceForkAttributes;
  MoviesProgressProc progress = nullptr;
  void* progressContext = nullptr;
  // The outputs of FlattenMovieForksHeld waiting to be put in place, and for each what is told
  // and done once it is.
  struct Held {
    std::string outputPath;
    uint32_t modified = 0;
    HeldMovieProc done = nullptr;
    void* context = nullptr;
  };
  // The batch and held run in step: entry i of held belongs to outcome i of the batch's Commit.
  // Whatever is added to one must be added to the other in the same order.
  movie::OutputBatch batch;
  std::vector<Held> held;
};

// Built on the first call, so it does not depend on the order in which static objects of other
// files are set up.
Toolbox& State() {
  static Toolbox toolbox;
  return toolbox;
}

// Returns the code it stores, so a caller can record and return in one statement. Success empties
// the reason, so an old one is not read beside noErr.
OSErr Record(OSErr code, std::string reason) {
  State().lastError = code;
  State().lastReason = code == noErr ? std::string() : std::move(reason);
  return code;
}
OSErr Record(const Error& error) { return Record(error.code, error.reason); }
OSErr RecordSuccess() { return Record(noErr, ""); }

// Records the failure itself; callers then only return movieToolboxUninitialized and must not
// record again.
bool Entered() {
  if (State().moviesEntered) return true;
  Record(movieToolboxUninitialized,
         "the movie toolbox is not started (EnterMovies was not called)");
  return false;
}

// The name is a Pascal string: its first byte is the length, the text follows. The bytes 3, 'a',
// '.', 'b' give "a.b". The whole path is in the name; vRefNum and parID play no part.
std::string SpecPath(const FSSpec& spec) {
  return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
}

// The movie atom NewMovieFromFile makes its movie from: the resource asked for; else the data
// fork's own complete movie atom, else the first 'moov' resource, else a damaged data fork atom.
Result<movie::FoundMovie> FindMovieAtom(OpenMovie& file, std::optional<int16_t> wantedId) {
  const movie::ResourceFork* fork = nullptr;
  // A fork that could not be read counts as none for the choice below; its error is kept back for
  // the case where the data fork has no movie either.
  if (file.resourceFork && file.resourceFork->ok()) fork = &file.resourceFork->value();
  // An id asks for that resource and nothing else, so the data fork is not tried, and an
  // unreadable resource fork is an error at once.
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
  return Fail(noMovieFound,
              movie::NoResourceForkBeside(movie::BaseName(file.dataForkPath), file.companionName));
}

// The length has to fit one byte, so a name of 300 bytes is stored as its first 255. The buffer
// needs room for the length byte too, 256 bytes at the most, and no terminator is written.
void WritePascalName(const std::string& name, StringPtr out) {
  const std::size_t length = name.size() < 255 ? name.size() : 255;
  out[0] = static_cast<unsigned char>(length);
  std::memcpy(out + 1, name.data(), length);
}

// Numbers are positive, since OpenMovieFile uses 0 for "nothing opened". After 32767 is handed out
// the counter wraps to -32768; the next call sets it back to 1 and steps over numbers still in
// use.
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

// The order is fixed: InitializeQTML, then EnterMovies. After TerminateQTML both are needed again,
// while after ExitMovies alone EnterMovies is enough.
OSErr EnterMovies() {
  if (!State().qtmlInitialized)
    return Record(movieToolboxUninitialized, "EnterMovies was called before InitializeQTML");
  State().moviesEntered = true;
  return RecordSuccess();
}

// Movies already made stay in memory until TerminateQTML, though calls that check Entered refuse
// to work on them meanwhile. The last error is left as it was.
void ExitMovies() {
  State().files.clear();  // closes every movie file still open
  State().moviesEntered = false;
}

void TerminateQTML() {
  ExitMovies();
  State().movies.clear();
  State().qtmlInitialized = false;
}

// Converts in place. The text moves up one byte and its last byte takes the terminator's place, so
// "abc" with its terminator, four bytes, becomes 3, 'a', 'b', 'c' in the same four. Text beyond
// 255 bytes is cut off. The areas overlap, which memmove allows and memcpy does not.
StringPtr c2pstr(char* text) {
  if (!text) return nullptr;
  std::size_t length = std::strlen(text);
  if (length > 255) length = 255;
  std::memmove(text + 1, text, length);
  text[0] = static_cast<char>(length);
  return reinterpret_cast<StringPtr>(text);
}

// The reverse of c2pstr, also in place: moving the text down over the length byte frees one byte
// at the end for the terminator.
char* p2cstr(StringPtr text) {
  if (!text) return nullptr;
  const std::size_t length = text[0];
  std::memmove(text, text + 1, length);
  text[length] = '\0';
  return reinterpret_cast<char*>(text);
}

// The spec is filled in before the file is looked for, so after fnfErr it can still name an output
// that is yet to be written. The result is only returned, not recorded for GetMoviesError.
OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, ConstStr255Param fileName, FSSpec* spec) {
  if (!fileName || !spec || fileName[0] == 0) return paramErr;
  spec->vRefNum = vRefNum;
  spec->parID = dirID;
  std::memcpy(spec->name, fileName, fileName[0] + 1u);
  return movie::IsFile(SpecPath(*spec)) ? noErr : fnfErr;
}

static OSErr OpenMovieFileUnguarded(const FSSpec* fileSpec, int16_t* resRefNum, int8_t permission) {
  // Cleared before any check, so a refused call does not leave an old reference number behind.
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
  open.companionName = movie::CompanionName(open.dataForkPath);
  // A resource fork placed elsewhere by SetMovieFileResourceFork, else the companion.
  const auto placed = State().resourceForkPlaces.find(open.dataForkPath);
  const auto attribute = State().resourceForkAttributes.find(open.dataForkPath);
  // A place set by the caller wins over looking beside the data fork. The companion name set above
  // stays in use for messages when nothing is found.
  std::optional<std::string> fork = placed != State().resourceForkPlaces.end()
                                        ? std::optional<std::string>(placed->second)
                                        : movie::FindCompanion(open.dataForkPath);
  // An attribute wins over both. The two setters erase each other's entry, so a path is listed in
  // one map at the most.
  if (attribute != State().resourceForkAttributes.end()) {
    open.companionName = platform::ShownAttribute(movie::BaseName(open.dataForkPath),
                                                  attribute->second);
    open.companionPath = platform::ShownAttribute(open.dataForkPath, attribute->second);
    auto bytes = movie::ReadAttributeBytes(open.dataForkPath, attribute->second);
    if (!bytes) {
      // An unreadable resource fork does not fail the opening, because the data fork may hold a
      // complete movie. The error is stored, and FindMovieAtom reports it when the fork turns out
      // to be needed.
      open.resourceFork.emplace(std::move(bytes).error());
    } else if (!*bytes) {
      open.resourceFork.emplace(movie::Fail(fnfErr, open.companionPath + ": is not there"));
    } else {
      open.resourceFork.emplace(movie::ResourceFork::Parse(std::move(**bytes), open.companionName));
    }
  } else if (fork) {
    open.companionName = movie::BaseName(*fork);
    open.companionPath = *fork;
    open.resourceFork.emplace(movie::ResourceFork::Read(*fork));
  }
  *resRefNum = NextFreeRefNum();
  // Added last, so a call refused by the checks above or by a failed open leaves no entry in the
  // table.
  State().files.emplace(*resRefNum, std::move(open));
  return RecordSuccess();
}

static OSErr NewMovieFromFileUnguarded(Movie* theMovie, int16_t resRefNum, int16_t* resId,
                                StringPtr resName, Boolean* dataRefWasChanged) {
  if (theMovie) *theMovie = nullptr;
  // Cleared here and not set again: no data reference is changed while a movie is opened.
  if (dataRefWasChanged) *dataRefWasChanged = 0;
  if (!Entered()) return movieToolboxUninitialized;
  if (!theMovie) return Record(paramErr, "NewMovieFromFile needs a place for the movie");
  auto file = State().files.find(resRefNum);
  if (file == State().files.end())
    return Record(paramErr,
                  "no movie file is open with reference number " + std::to_string(resRefNum));

  std::optional<int16_t> wantedId;
  // resId works both ways. On entry a null pointer or 0 leaves the choice to ChooseMovieAtom and
  // any other value asks for that resource. On return it holds the id found, or -1 for the data
  // fork, so a caller who uses the variable again must set it back to 0 for a free choice.
  if (resId && *resId != 0) wantedId = *resId;
  auto found = FindMovieAtom(file->second, wantedId);
  if (!found) return Record(found.error());
  // For a damaged data fork atom, handed on by ChooseMovieAtom as the last resort, this is where
  // its reason comes out.
  auto model = movie::ParseMovieAtom(found->atom, found->sourceName);
  if (!model) return Record(model.error());

  auto record = std::make_unique<MovieRecord>();
  record->movie = std::move(*model);
  record->media.dataForkPath = file->second.dataForkPath;
  record->media.movieDirectory = movie::DirectoryName(file->second.dataForkPath);
  // Left empty for a movie from the data fork, which is how GetMovieDescriptionFile tells the two
  // apart.
  if (found->fromCompanion) record->descriptionFile = file->second.companionPath;
  *theMovie = record.get();
  // std::move is only a cast here; the pointer changes hands inside emplace, after record.get()
  // has been evaluated, so the key is the right address in either order of evaluation. The record
  // itself does not move, and the handle given out above stays equal to the key.
  State().movies.emplace(record.get(), std::move(record));
  if (resId) *resId = found->id;
  if (resName) WritePascalName(found->resourceName, resName);
  return RecordSuccess();
}

// Closes the data fork but leaves the movies made from it alive. To flatten a movie over its own
// data fork, call this first, since FlattenMovieTo needs that file not to be held open.
OSErr CloseMovieFile(int16_t resRefNum) {
  if (!Entered()) return movieToolboxUninitialized;
  if (State().files.erase(resRefNum) == 0)
    return Record(paramErr,
                  "no movie file is open with reference number " + std::to_string(resRefNum));
  return RecordSuccess();
}

namespace {

// Moves the file at the output's name, if any, aside under a name of ours beside it (numbered
// where one is taken); the name it went to, or "" when nothing was there. A folder there is
// left, and the flattening then fails on it.
Result<std::string> MoveCurrentFileAside(platform::Disk& disk, const std::string& output) {
  const platform::EntryKind kind = disk.Kind(output);
  if (kind != platform::EntryKind::kFile && kind != platform::EntryKind::kLink) return std::string();
  std::string aside;
  const platform::IoStatus moved = platform::RenameNumbered(
      disk, output, platform::TemporaryNameBeside(output, kFlattenReplacedSuffix), &aside);
  if (moved.ok()) return aside;
  if (moved.code == platform::Errc::kNotFound) return std::string();
  return movie::FailAbout(ioErr, output, "cannot be moved aside to be replaced (" +
                                             platform::Describe(moved) + ")");
}

}  // namespace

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
  platform::Disk& disk = platform::CurrentDisk();
  const bool deleteCurrent = (createMovieFileFlags & createMovieFileDeleteCurFile) != 0;
  if (!deleteCurrent && disk.Exists(output)) {
    Record(dupFNErr, movie::AlreadyExists(movie::BaseName(output)));
    return;
  }
  // The file at the output's name as the call starts goes aside under a name of ours, and is
  // removed only once the new movie is in place and durable. The new movie's rename never
  // replaces: a file put at the name in the meantime (another run's) is kept, and the call fails.
  std::string aside;
  if (deleteCurrent) {
    auto moved = MoveCurrentFileAside(disk, output);
    if (!moved) {
      Record(moved.error());
      return;
    }
    aside = *moved;
  }
  const MoviesProgressProc proc = State().progress;
  void* const context = State().progressContext;
  movie::ProgressFn progress;
  if (proc)
    progress = [proc, context](uint64_t done, uint64_t total) { proc(done, total, context); };
  auto status = movie::FlattenMovieTo(live->second->movie, live->second->media, output, progress,
                                      /*replace=*/false);
  if (status.ok()) {
    if (!aside.empty()) (void)movie::RemoveFile(aside);
    RecordSuccess();
    return;
  }
  Error error = status.error();
  if (!aside.empty() && !disk.RenameNoReplace(aside, output).ok())
    error.reason += "; the file that was at its name is kept as " + movie::BaseName(aside);
  Record(error);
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
    // The handle is given out before the record is stored in the map. If storing it runs out of
    // memory the record is freed, and without this line the caller would keep a pointer to it.
    if (theMovie) *theMovie = nullptr;
    return OutOfMemory();
  }
}

// The result is null on success as well, because the new file is not opened as a movie. Only
// GetMoviesError tells whether the flattening worked.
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

namespace {
movie::ProgressFn CurrentProgress() {
  const MoviesProgressProc proc = State().progress;
  void* const context = State().progressContext;
  if (!proc) return {};
  return [proc, context](uint64_t done, uint64_t total) { proc(done, total, context); };
}

// The fork as a file read in place: ranges of its view, or of the file at its path.
movie::Result<movie::File> OpenFork(const MovieForkInFile& fork);

std::vector<movie::FileRange> RangesOf(const MovieForkInFile& fork) {
  std::vector<movie::FileRange> ranges;
  for (long i = 0; i < fork.rangeCount; ++i)
    ranges.push_back({fork.ranges[i].offset, fork.ranges[i].length});
  return ranges;
}

// The movie the two forks make, as NewMovieFromFile chooses it. The forks' files are closed
// again, so that the output may take the place of one of them.
movie::Result<movie::File> OpenFork(const MovieForkInFile& fork) {
  // The view must really point to a movie::File, as the cast checks nothing. When there is one,
  // the ranges are taken from it and the path is not opened.
  if (fork.view)
    return movie::File::OpenRanges(*static_cast<const movie::File*>(fork.view), RangesOf(fork));
  return movie::File::OpenRanges(fork.path, RangesOf(fork));
}

movie::Result<movie::ParsedMovie> MovieOfForks(const MovieForks& forks) {
  const std::string shown = forks.shownName;
  auto data = OpenFork(forks.dataFork);
  MOVIE_TRY(data);
  std::optional<movie::ResourceFork> resourceFork;
  // The path decides whether there is a resource fork; a view without a path is ignored.
  if (forks.resourceFork.path) {
    auto file = OpenFork(forks.resourceFork);
    MOVIE_TRY(file);
    // Stricter than OpenMovieFile: a resource fork that is given but cannot be read fails the
    // call, even if the data fork holds a complete movie.
    auto parsed = movie::ResourceFork::Read(*file, shown);
    MOVIE_TRY(parsed);
    resourceFork.emplace(std::move(parsed).value());
  }
  auto found = movie::ChooseMovieAtom(*data, resourceFork ? &*resourceFork : nullptr, shown);
  MOVIE_TRY(found);
  if (!*found) return Fail(noMovieFound, shown + ": no movie in either fork");
  return movie::ParseMovieAtom((*found)->atom, shown);
}

// Where the movie of the forks finds its media.
movie::MediaSource MediaOfForks(const MovieForks& forks) {
  movie::MediaSource media;
  media.dataForkPath = forks.dataFork.path;
  media.dataForkRanges = RangesOf(forks.dataFork);
  media.dataForkBase = static_cast<const movie::File*>(forks.dataFork.view);
  if (forks.neighbourCount > 0) {
    // A data reference names a neighbour by its plain Macintosh name.
    media.findExternal = [&forks](const std::string& macName)
        -> std::optional<movie::MediaSource::InPlace> {
      const std::string wanted = movie::MacRomanToUtf8(macName);
      for (long i = 0; i < forks.neighbourCount; ++i) {
        const MovieNeighbour& other = forks.neighbours[i];
        if (platform::EqualFolded(other.name, wanted))
          return movie::MediaSource::InPlace{other.dataFork.path, RangesOf(other.dataFork),
                                             static_cast<const movie::File*>(other.dataFork.view)};
      }
      return std::nullopt;
    };
  } else if (forks.mediaFolder) {
    media.movieDirectory = forks.mediaFolder;
  } else {
    media.findExternal = [](const std::string&) -> std::optional<movie::MediaSource::InPlace> {
      return std::nullopt;
    };
  }
  return media;
}

movie::Status FlattenForks(const MovieForks& forks, const std::string& outputPath) {
  auto model = MovieOfForks(forks);
  MOVIE_TRY(model);
  MOVIE_TRY(movie::FlattenMovieTo(*model, MediaOfForks(forks), outputPath, CurrentProgress(),
                                  forks.replaceOutput != 0));
  // Set after the output has been put in place; 0 means the date is left alone. If this fails the
  // call fails, but the finished output remains.
  if (forks.modified != 0) MOVIE_TRY(movie::SetMacModificationDate(outputPath, forks.modified));
  return movie::Ok();
}

// Puts the held outputs in place and tells each; the first failure, or noErr.
OSErr FinishHeld() {
  Toolbox& state = State();
  const std::vector<movie::Status> outcomes = state.batch.Commit();
  // Taken out of the state before any callback runs, so a callback that holds another movie adds
  // to a fresh list and not to the one being walked.
  const std::vector<Toolbox::Held> held = std::move(state.held);
  state.held.clear();
  OSErr first = noErr;
  std::string firstReason;
  for (std::size_t i = 0; i < held.size(); ++i) {
    movie::Status outcome = outcomes[i];
    if (outcome.ok() && held[i].modified != 0)
      outcome = movie::SetMacModificationDate(held[i].outputPath, held[i].modified);
    // Only the first failure is kept, but the loop goes on so that each output is told. If the
    // second and third of three fail, all three callbacks run and the second's error is returned.
    if (!outcome.ok() && first == noErr) {
      first = outcome.error().code;
      firstReason = outcome.error().reason;
    }
    // The reason points into a local value, so the callback must copy it if it is wanted later.
    if (held[i].done)
      held[i].done(outcome.ok() ? noErr : outcome.error().code,
                   outcome.ok() ? "" : outcome.error().reason.c_str(), held[i].context);
  }
  // Recorded after the callbacks, so calls they make to the toolbox do not replace the outcome of
  // the batch.
  return first == noErr ? RecordSuccess() : Record(first, firstReason);
}
}  // namespace

// Affects files opened afterwards, not those already open. The path is the key exactly as written,
// so OpenMovieFile must be given the same spelling. A null or empty file removes either kind of
// placement.
OSErr SetMovieFileResourceFork(const char* dataForkPath, const char* file) {
  if (!dataForkPath || !*dataForkPath)
    return Record(paramErr, "SetMovieFileResourceFork needs the data fork's name");
  try {
    if (file && *file) {
      State().resourceForkAttributes.erase(dataForkPath);
      State().resourceForkPlaces[dataForkPath] = file;
    } else {
      State().resourceForkPlaces.erase(dataForkPath);
      State().resourceForkAttributes.erase(dataForkPath);
    }
    return RecordSuccess();
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

OSErr SetMovieFileResourceForkAttribute(const char* dataForkPath, const char* attribute) {
  if (!dataForkPath || !*dataForkPath || !attribute || !*attribute)
    return Record(paramErr, "SetMovieFileResourceForkAttribute needs the data fork's name and "
                            "the attribute's");
  try {
    // Dropped so that only the latest placement of this data fork counts.
    State().resourceForkPlaces.erase(dataForkPath);
    State().resourceForkAttributes[dataForkPath] = attribute;
    return RecordSuccess();
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

namespace {
// Whether a flattening of forks was given what it needs; paramErr recorded, naming the call, if not.
bool FlattenArgumentsGiven(const char* call, const MovieForks* forks, const char* outputPath) {
  // Counts of 0 are accepted, negative ones are not: RangesOf would quietly turn them into an
  // empty list.
  if (forks && forks->shownName && forks->dataFork.path && outputPath && *outputPath &&
      forks->dataFork.rangeCount >= 0 && forks->resourceFork.rangeCount >= 0 &&
      forks->neighbourCount >= 0)
    return true;
  Record(paramErr, std::string(call) + " needs the forks, a data fork and an output name");
  return false;
}
}  // namespace

OSErr FlattenMovieForks(const MovieForks* forks, const char* outputPath) {
  if (!Entered()) return movieToolboxUninitialized;
  if (!FlattenArgumentsGiven("FlattenMovieForks", forks, outputPath)) return paramErr;
  try {
    auto done = FlattenForks(*forks, outputPath);
    return done ? RecordSuccess() : Record(done.error());
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

// noErr means the movie was taken into the batch, not that its output is in place; that is told to
// done when the batch is committed. The context must stay valid until then. If this call fails,
// done is not called for its movie.
OSErr FlattenMovieForksHeld(const MovieForks* forks, const char* outputPath, HeldMovieProc done,
                            void* context) {
  if (!Entered()) return movieToolboxUninitialized;
  if (!FlattenArgumentsGiven("FlattenMovieForksHeld", forks, outputPath)) return paramErr;
  try {
    Toolbox& state = State();
    auto model = MovieOfForks(*forks);
    movie::Status added =
        model ? state.batch.Add(*model, MediaOfForks(*forks), outputPath, CurrentProgress(),
                                forks->replaceOutput != 0)
              : movie::Status(model.error());
    if (!added.ok()) {
      // The outputs held so far are finished first. That records an outcome of its own, so this
      // movie's error has to be recorded after it.
      FinishHeld();
      return Record(added.error());
    }
    state.held.push_back({outputPath, forks->modified, done, context});
    // The result is not used here: a failure while a full batch is committed reaches the caller
    // through that output's own done.
    if (state.batch.Full()) FinishHeld();
    return RecordSuccess();
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

// To be called after the last FlattenMovieForksHeld, as outputs of a batch that has not filled up
// wait for it. With nothing held the result is noErr.
OSErr FinishHeldMovies() {
  if (!Entered()) return movieToolboxUninitialized;
  try {
    return FinishHeld();
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

namespace {
// The handler's type and the first sample description's format of a track ('trak').
MovieTrackInfo TrackInfo(movie::Atom& trak) {
  MovieTrackInfo info{};
  const movie::Atom* mdia = trak.Find(FourCC("mdia"));
  const movie::Atom* hdlr = mdia ? mdia->Find(FourCC("hdlr")) : nullptr;
  // version and flags, component type, then the handler's type
  if (hdlr && hdlr->body.size() >= 12) info.handler = movie::LoadU32BE(hdlr->body.data() + 8);
  const movie::Atom* stbl = movie::TrackSampleTable(trak);
  const movie::Atom* stsd = stbl ? stbl->Find(FourCC("stsd")) : nullptr;
  // version and flags, the count, then the first description: its size and its format
  if (stsd && stsd->body.size() >= 16 && movie::LoadU32BE(stsd->body.data() + 4) != 0)
    info.codec = movie::LoadU32BE(stsd->body.data() + 12);
  // A video description: after the common fields, its version, revision, vendor and two
  // qualities, then the width and height (36 bytes into the description, which begins at 8).
  constexpr std::size_t kVideoSizeAt = 8 + 32;
  if (info.handler == FourCC("vide") && stsd && stsd->body.size() >= kVideoSizeAt + 4 &&
      movie::LoadU32BE(stsd->body.data() + 8) >= 36) {
    info.width = movie::LoadU16BE(stsd->body.data() + kVideoSizeAt);
    info.height = movie::LoadU16BE(stsd->body.data() + kVideoSizeAt + 2);
  }
  return info;
}

// The movie header's time scale and duration (versions 0 and 1).
void MovieLength(const movie::Atom& moov, MovieForksInfo* info) {
  const movie::Atom* mvhd = moov.Find(FourCC("mvhd"));
  if (!mvhd || mvhd->body.empty()) return;
  const std::vector<uint8_t>& body = mvhd->body;
  // Version 1 has 64-bit dates: 4 bytes of version and flags and two dates of 8 put the time scale
  // at 20 and the duration, also 64-bit, at 24, which needs 32 bytes. Version 0 has dates of 4
  // bytes, giving 12, 16 and 20. Another version or a short body leaves both values at 0.
  if (body[0] == 1 && body.size() >= 32) {
    info->timeScale = movie::LoadU32BE(body.data() + 20);
    info->duration = movie::LoadU64BE(body.data() + 24);
  } else if (body[0] == 0 && body.size() >= 20) {
    info->timeScale = movie::LoadU32BE(body.data() + 12);
    info->duration = movie::LoadU32BE(body.data() + 16);
  }
}
}  // namespace

OSErr GetMovieForksInfo(const MovieForks* forks, MovieForksInfo* info) {
  if (!Entered()) return movieToolboxUninitialized;
  if (!forks || !forks->shownName || !forks->dataFork.path || !info ||
      forks->dataFork.rangeCount < 0 || forks->resourceFork.rangeCount < 0)
    return Record(paramErr, "GetMovieForksInfo needs the forks, a data fork and a place for the info");
  *info = MovieForksInfo{};
  try {
    auto model = MovieOfForks(*forks);
    if (!model) return Record(model.error());
    MovieLength(model->moov, info);
    for (movie::Atom& trak : model->moov.children) {
      if (trak.type != FourCC("trak")) continue;
      // trackCount goes on counting past the array, so it tells the true number of tracks. A
      // caller must stop reading tracks at kMovieInfoMaxTracks, even when the count is higher.
      if (info->trackCount < kMovieInfoMaxTracks) info->tracks[info->trackCount] = TrackInfo(trak);
      ++info->trackCount;
    }
    return RecordSuccess();
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

// An empty string stands for a movie from the data fork and also for an unknown handle. Otherwise
// the text belongs to the movie and goes with it when it is disposed of.
const char* GetMovieDescriptionFile(Movie theMovie) {
  auto live = State().movies.find(theMovie);
  return live == State().movies.end() ? "" : live->second->descriptionFile.c_str();
}

// Points into the toolbox's own string, which the next recorded outcome overwrites; copy it before
// making another call.
const char* GetMoviesErrorReason() { return State().lastReason.c_str(); }

// A handle that is not in the map is ignored, and nothing is recorded in either case.
void DisposeMovie(Movie theMovie) {
  if (theMovie) State().movies.erase(theMovie);
}

// The context is passed back untouched and must stay valid as long as the procedure is set. A null
// procedure turns progress reports off.
void SetMoviesProgressProc(MoviesProgressProc proc, void* context) {
  State().progress = proc;
  State().progressContext = context;
}
