// ConvertMovieFile: brings the input into the two-file shape (a MacBinary file unpacked beside
// itself, a BinHex or AppleSingle archive decoded, a resource fork found beside the data fork
// copied into the companion), moves the data fork aside under the backup name and has the movie
// toolbox flatten it into the output name; a disk image has each of its movies flattened beside
// it. Every name is formed from the argument as typed, so the companion (.qtr), backup (.bak)
// and output (.mov) all lie beside the input.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "disk.h"
#include "driver.h"
#include "file_names.h"
#include "macbinary.h"
#include "movies.h"
#include "util.h"

namespace {

// Path buffers hold 255 characters and a terminator, which is also the limit of a Pascal
// string; ChangeExtension may add up to four characters.
constexpr std::size_t PathBufferSize = 256;
constexpr std::size_t MaxPathCharacters = PathBufferSize - 1;
constexpr std::size_t ExtensionGrowth = 4;

char failureReason[1024];

platform::Disk& Disk() { return platform::CurrentDisk(); }

[[gnu::format(printf, 1, 2)]] void SetFailureReason(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(failureReason, sizeof failureReason, format, args);
  va_end(args);
}

// The toolbox's reason for its last failure, or a plain one of ours when it gives none.
const char* ToolboxReason(const char* fallback) {
  const char* reason = GetMoviesErrorReason();
  return reason != nullptr && reason[0] != '\0' ? reason : fallback;
}

// Whether the name, and the name with any three-letter extension in place of its own, fit in a
// path buffer.
bool NameFits(const char* name) {
  if (std::strlen(name) > MaxPathCharacters) return false;
  char longest[PathBufferSize + ExtensionGrowth];
  std::strcpy(longest, name);
  return std::strlen(ChangeFileExtension(longest, "QTR")) <= MaxPathCharacters;
}

// Refuses names whose companion or backup would be the input itself, a backup left by an
// earlier run, and an output that is another file than the input: nothing is touched then.
bool NameIsUsable(const char* name, const char* companion, const char* backup, const char* output) {
  if (CompareNoCase(name, backup) == 0 || CompareNoCase(name, companion) == 0) {
    SetFailureReason("%s: the conversion uses the extensions .bak and .qtr for its own files; "
                     "rename the file and try again", name);
    return false;
  }
  if (Disk().Exists(backup)) {
    SetFailureReason("%s already exists; it may hold the data fork of an earlier run, which can be "
                     "renamed back to %s; move it away and try again", backup, output);
    return false;
  }
  if (Disk().Exists(output) && Disk().CanonicalPath(output) != Disk().CanonicalPath(name)) {
    SetFailureReason("%s already exists and is not the file converted; move it away and try "
                     "again", output);
    return false;
  }
  return true;
}

// What the preparation made of the input, so that the finish removes what is this run's own and
// nothing else.
struct Prepared {
  enum class Shape {
    kDataFork,   // the input is the data fork
    kMacBinary,  // unpacked: the input now holds the data fork
    kArchive,    // a BinHex or AppleSingle file, decoded beside it into the backup and companion
  };
  Shape shape = Shape::kDataFork;
  bool madeCompanion = false;  // the companion was written by this run
  std::string sidecar;         // where the resource fork copied into the companion was found
  std::string noFork;          // why no resource fork was found anywhere, when none was
};

// Copies a resource fork found beside the data fork (._clip.mov, __MACOSX, .rsrc, ...) into the
// companion, where the toolbox takes it from: complete and synced before it has that name.
int CopySidecar(const char* companion, const std::string& sidecar) {
  platform::FileId in = platform::kNoFile;
  uint64_t size = 0;
  platform::IoStatus status = Disk().Open(sidecar, platform::OpenMode::kRead, &in);
  if (status.ok()) {
    status = Disk().Size(in, &size);
    (void)Disk().Close(in);
  }
  if (status.ok()) status = platform::WriteFileFrom(Disk(), companion, sidecar, 0, size, false);
  if (status.ok()) return 0;
  SetFailureReason("%s: the resource fork could not be copied to %s: %s", sidecar.c_str(),
                   companion, platform::Describe(status).c_str());
  return -1;
}

// Opens the input as the conversion's stream and turns it into the two-file shape where it is in
// another: a MacBinary file is unpacked beside itself (never rewritten in place), a BinHex or
// AppleSingle file decoded into the backup and the companion, and a resource fork found in
// another place beside a data fork copied into the companion. 0 on success, -1 (with a reason)
// when the input must not be converted.
int PrepareDataFork(const char* name, const char* companion, const char* backup, Prepared* out) {
  FILE* stream = platform::OpenFileStream(name, "r+b");
  if (stream == nullptr) {
    SetFailureReason("%s cannot be opened for reading and writing: %s", name, std::strerror(errno));
    return -1;
  }
  const bool macBinary = IsMacBinary(stream) != 0;
  // The stream only reads: it is closed before the data fork takes the input's place.
  std::fclose(stream);
  if (macBinary) {
    out->shape = Prepared::Shape::kMacBinary;
    std::string reason;
    int madeCompanion = 0;
    const int unpacked = UnpackMacBinary(name, companion, &madeCompanion, &reason);
    out->madeCompanion = madeCompanion != 0;
    if (unpacked == 0) return 0;
    SetFailureReason("%s", reason.c_str());
    return -1;
  }
  Boolean decoded = 0;
  if (DecodeMovieArchive(name, backup, companion, &decoded) != noErr) {
    SetFailureReason("%s", ToolboxReason("the archive could not be decoded"));
    return -1;
  }
  if (decoded) {
    out->shape = Prepared::Shape::kArchive;
    out->madeCompanion = true;
    return 0;
  }
  if (Disk().Exists(companion)) return 0;
  char found[PathBufferSize * 8];
  const OSErr lookedFor = FindMovieResourceFork(name, found, sizeof found);
  if (lookedFor != noErr && lookedFor != fnfErr) {
    SetFailureReason("%s", ToolboxReason("the resource fork could not be looked for"));
    return -1;
  }
  if (lookedFor != noErr) {
    if (found[0] != '\0') {
      out->noFork = std::string("no resource fork found beside ") + name + " (looked for " + found + ")";
    }
    return 0;
  }
  if (CopySidecar(companion, found) != 0) return -1;
  out->madeCompanion = true;
  out->sidecar = found;
  return 0;
}

int MoveAside(const char* movie, const char* backup) {
  const platform::IoStatus moved = Disk().RenameNoReplace(movie, backup);
  if (moved.ok()) return 0;
  if (moved.code == platform::Errc::kExists) {
    SetFailureReason("%s already exists; move it away and try again", backup);
  } else {
    SetFailureReason("%s could not be renamed to %s: %s", movie, backup,
                     platform::Describe(moved).c_str());
  }
  return -1;
}

// Deletes the companion after a conversion: the file the movie was made from (the toolbox also
// takes a companion spelled in another case, CLIP.QTR beside CLIP.MOV where the name formed is
// CLIP.qtr, when it is no other file's), else the one this run wrote.
void RemoveCompanion(const std::string& description, const char* companion) {
  (void)Disk().Remove(description.empty() ? std::string(companion) : description);
}

// The toolbox part: make a movie from the backup file (its resource fork from the companion
// beside it) and flatten it into the output. The two names arrive as zero-terminated strings
// and are turned into Pascal strings in place; the backup name is turned back at the end.
// The reason for a movie that could not be made: the toolbox's, or for a data fork beside which
// no resource fork lies, the places looked in; and what the rebuild could make of the media.
void SetNoMovieReason(const Prepared& prepared, const char* backup, const char* kept) {
  std::string reason = ToolboxReason("no movie could be made");
  const std::string hint = GetMovieRebuildHint(backup);
  if ((!prepared.noFork.empty() || !hint.empty()) && GetMoviesError() == noMovieFound) {
    if (!prepared.noFork.empty())
      reason = "no movie: " + prepared.noFork + " and the data fork holds no movie atom";
    if (!hint.empty()) reason += "; " + hint;
  }
  SetFailureReason("%s (%s)", reason.c_str(), kept);
}

int FlattenBackup(char* output, char* backup, const char* kept, const Prepared& prepared,
                  std::string* usedCompanion) {
  c2pstr(output);
  c2pstr(backup);
  FSSpec backupSpec;
  FSSpec outputSpec;
  FSMakeFSSpec(0, 0, reinterpret_cast<ConstStr255Param>(backup), &backupSpec);
  FSMakeFSSpec(0, 0, reinterpret_cast<ConstStr255Param>(output), &outputSpec);

  int16_t movieFile = 0;
  Movie movie = nullptr;
  if (OpenMovieFile(&backupSpec, &movieFile, fsRdWrPerm) != noErr) {
    SetFailureReason("%s (%s)", ToolboxReason("the movie file could not be opened"), kept);
    return -1;
  }
  NewMovieFromFile(&movie, movieFile, nullptr, nullptr, newMovieActive, nullptr);
  if (movie == nullptr) {
    // The movie file stays open: closing the toolbox down ends it.
    char shownBackup[PathBufferSize];
    std::memcpy(shownBackup, backup + 1, static_cast<unsigned char>(backup[0]));
    shownBackup[static_cast<unsigned char>(backup[0])] = '\0';
    SetNoMovieReason(prepared, shownBackup, kept);
    return -1;
  }
  CloseMovieFile(movieFile);
  FlattenMovie(movie, flattenAddMovieToDataFork, &outputSpec, 0, smCurrentScript,
               createMovieFileDeleteCurFile, nullptr, nullptr);
  const OSErr error = GetMoviesError();
  const char* description = GetMovieDescriptionFile(movie);
  *usedCompanion = description != nullptr ? description : "";
  if (error != noErr) {
    SetFailureReason("%s (%s)", ToolboxReason("the flattened movie could not be written"), kept);
  }
  DisposeMovie(movie);
  p2cstr(reinterpret_cast<StringPtr>(backup));
  return error;
}

// Every movie of a disk image, each to its own flattened copy beside the image: a line for each,
// then a summary. An output already there is kept and counts as done; any other failure makes
// the conversion fail once every movie has been tried.
int ConvertDiskImage(const char* name, MovieDiskImage image, long count) {
  long written = 0, kept = 0, failed = 0;
  for (long i = 0; i < count; ++i) {
    char onVolume[PathBufferSize * 8];
    char output[PathBufferSize * 8];
    if (GetDiskImageMovieInfo(image, i, onVolume, sizeof onVolume, output, sizeof output) != noErr) {
      ++failed;
      continue;
    }
    if (FlattenDiskImageMovie(image, i) == noErr) {
      std::printf("\n  %s -> %s", onVolume, output);
      ++written;
    } else if (GetMoviesError() == dupFNErr) {
      std::printf("\n  %s: %s is there already and is kept", onVolume, output);
      ++kept;
    } else {
      std::printf("\n  %s: %s", onVolume, ToolboxReason("the movie could not be written"));
      ++failed;
    }
    std::fflush(stdout);
  }
  std::printf("\n%ld movie%s written to %s/", written, written == 1 ? "" : "s",
              GetDiskImageFolder(image));
  if (kept != 0) std::printf(", %ld already there", kept);
  if (failed != 0) std::printf(", %ld failed", failed);
  std::printf("\n");
  CloseMovieDiskImage(image);
  if (failed == 0) return 0;
  SetFailureReason("%ld of the %ld movies on %s could not be written", failed, count, name);
  return -1;
}

}  // namespace

const char* GetConversionFailureReason() { return failureReason; }

int ConvertMovieFile(const char* name) {
  failureReason[0] = '\0';
  // A disk image is only read: every movie on it is written beside it, and nothing else here
  // applies to it.
  MovieDiskImage image = nullptr;
  long movies = 0;
  if (OpenMovieDiskImage(name, &image, &movies) != noErr) {
    SetFailureReason("%s", ToolboxReason("the disk image could not be read"));
    return -1;
  }
  if (image != nullptr) return ConvertDiskImage(name, image, movies);
  if (!NameFits(name)) {
    SetFailureReason("the file name is too long: with its new extension it must fit in %d "
                     "characters", static_cast<int>(MaxPathCharacters));
    return -1;
  }
  char companion[PathBufferSize];
  char movie[PathBufferSize];
  char backup[PathBufferSize];
  std::strcpy(companion, name);
  ChangeFileExtension(companion, "QTR");
  std::strcpy(movie, name);
  std::strcpy(backup, movie);
  ChangeFileExtension(backup, "BAK");

  char output[PathBufferSize];
  std::strcpy(output, movie);
  ChangeFileExtension(output, "MOV");
  if (!NameIsUsable(name, companion, backup, output)) return -1;
  Prepared prepared;
  if (PrepareDataFork(name, companion, backup, &prepared) != 0) return -1;
  const bool archive = prepared.shape == Prepared::Shape::kArchive;
  // An archive is the user's original and stays: its data fork is at the backup name already.
  if (!archive && MoveAside(movie, backup) != 0) return -1;

  char kept[PathBufferSize * 2];
  std::snprintf(kept, sizeof kept, archive ? "the original is kept as %s" : "the data fork is kept as %s",
                archive ? name : backup);
  char shownBackup[PathBufferSize];
  std::strcpy(shownBackup, backup);
  ChangeFileExtension(movie, "MOV");
  std::string usedCompanion;  // the companion the movie was made from, "" for none
  const int error = FlattenBackup(movie, backup, kept, prepared, &usedCompanion);
  if (error == 0) {
    // The flattened movie is durable on the disk; the companion goes first, so that a kill in
    // between leaves the backup with no stale companion beside it. A companion the movie was not
    // made from is not ours to delete, unless this run wrote it; a resource fork found in
    // another place is consumed where it lies, and only when the movie was made from it.
    if (!usedCompanion.empty() || prepared.madeCompanion) RemoveCompanion(usedCompanion, companion);
    if (!usedCompanion.empty() && !prepared.sidecar.empty())
      (void)ConsumeMovieResourceFork(prepared.sidecar.c_str());
    (void)Disk().Remove(shownBackup);
  } else if (archive) {
    // The original is untouched: what was decoded from it goes again.
    (void)Disk().Remove(companion);
    (void)Disk().Remove(shownBackup);
  }
  return error;
}
