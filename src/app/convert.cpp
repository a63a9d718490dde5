// ConvertMovieFile: unpacks a MacBinary input in place, moves the data fork aside under the
// backup name and has the movie toolbox flatten it into the output name. Every name is formed
// from the argument as typed, so the companion (.qtr), backup (.bak) and output (.mov) all lie
// beside the input.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "disk.h"
#include "driver.h"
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

// ChangeExtension on the file name alone: a '.' in a folder name ("old.d/a") starts no
// extension, so the new name stays in the input's folder.
char* ChangeFileExtension(char* path, const char* ext) {
  char* fileName = path;
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') fileName = p + 1;
  }
  ChangeExtension(fileName, ext);
  return path;
}

// Whether the name, and the name with any three-letter extension in place of its own, fit in a
// path buffer.
bool NameFits(const char* name) {
  if (std::strlen(name) > MaxPathCharacters) return false;
  char longest[PathBufferSize + ExtensionGrowth];
  std::strcpy(longest, name);
  return std::strlen(ChangeFileExtension(longest, "QTR")) <= MaxPathCharacters;
}

// Whether the temporary names the run makes beside the input (the output's, the unpacked data
// fork's) fit in a file name of the system's, checked before anything is renamed.
bool TemporaryNamesFit(const char* name, const char* output) {
  constexpr std::size_t kMaxFileName = 255;
  constexpr std::size_t kUnpackSuffix = sizeof(".kestrune-unpack-99") - 1;
  const std::size_t outputName = platform::BaseName(output).size();
  const std::size_t inputName = platform::BaseName(name).size();
  return outputName + std::strlen(kFlattenPartialSuffix) <= kMaxFileName &&
         inputName + kUnpackSuffix <= kMaxFileName;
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

// Opens the input as the conversion's stream, and when it is MacBinary unpacks it into the data
// fork and its companion beside it without rewriting it in place. 0 on success, -1 (with a
// reason) when the input must not be converted. *madeCompanion tells whether the companion was
// written here.
int PrepareDataFork(const char* name, const char* companion, int* madeCompanion) {
  *madeCompanion = 0;
  FILE* stream = std::fopen(name, "r+b");
  if (stream == nullptr) {
    SetFailureReason("%s cannot be opened for reading and writing: %s", name, std::strerror(errno));
    return -1;
  }
  const bool macBinary = IsMacBinary(stream) != 0;
  // The stream only reads: it is closed before the data fork takes the input's place.
  std::fclose(stream);
  if (!macBinary) return 0;
  std::string reason;
  if (UnpackMacBinary(name, companion, madeCompanion, &reason) != 0) {
    SetFailureReason("%s", reason.c_str());
    return -1;
  }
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

// Deletes the companion after a conversion. On a case-sensitive file system the toolbox also
// takes a companion spelled in another case (CLIP.QTR beside CLIP.MOV, where the name formed is
// CLIP.qtr): the one it took is the one that goes.
void RemoveCompanion(const char* companion) {
  const std::string folder = platform::DirectoryName(companion);
  const auto found = Disk().FindNoCase(folder, platform::BaseName(companion));
  if (found) (void)Disk().Remove(platform::JoinPath(folder, *found));
}

// The toolbox part: make a movie from the backup file (its resource fork from the companion
// beside it) and flatten it into the output. The two names arrive as zero-terminated strings
// and are turned into Pascal strings in place; the backup name is turned back at the end.
int FlattenBackup(char* output, char* backup, const char* shownBackup, bool* usedCompanion) {
  c2pstr(output);
  c2pstr(backup);
  FSSpec backupSpec;
  FSSpec outputSpec;
  FSMakeFSSpec(0, 0, reinterpret_cast<ConstStr255Param>(backup), &backupSpec);
  FSMakeFSSpec(0, 0, reinterpret_cast<ConstStr255Param>(output), &outputSpec);

  int16_t movieFile = 0;
  Movie movie = nullptr;
  if (OpenMovieFile(&backupSpec, &movieFile, fsRdWrPerm) != noErr) {
    SetFailureReason("%s (the data fork is kept as %s)",
                     ToolboxReason("the movie file could not be opened"), shownBackup);
    return -1;
  }
  NewMovieFromFile(&movie, movieFile, nullptr, nullptr, newMovieActive, nullptr);
  if (movie == nullptr) {
    // The movie file stays open: closing the toolbox down ends it.
    SetFailureReason("%s (the data fork is kept as %s)", ToolboxReason("no movie could be made"),
                     shownBackup);
    return -1;
  }
  CloseMovieFile(movieFile);
  FlattenMovie(movie, flattenAddMovieToDataFork, &outputSpec, 0, smCurrentScript,
               createMovieFileDeleteCurFile, nullptr, nullptr);
  const OSErr error = GetMoviesError();
  const char* description = GetMovieDescriptionFile(movie);
  *usedCompanion = description != nullptr && description[0] != '\0';
  if (error != noErr) {
    SetFailureReason("%s (the data fork is kept as %s)",
                     ToolboxReason("the flattened movie could not be written"), shownBackup);
  }
  DisposeMovie(movie);
  p2cstr(reinterpret_cast<StringPtr>(backup));
  return error;
}

}  // namespace

const char* GetConversionFailureReason() { return failureReason; }

int ConvertMovieFile(const char* name) {
  failureReason[0] = '\0';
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
  if (!TemporaryNamesFit(name, output)) {
    SetFailureReason("the file name is too long: the conversion's temporary names beside it "
                     "must fit in 255 characters");
    return -1;
  }

  if (!NameIsUsable(name, companion, backup, output)) return -1;
  int madeCompanion = 0;
  if (PrepareDataFork(name, companion, &madeCompanion) != 0) return -1;
  if (MoveAside(movie, backup) != 0) return -1;

  char shownBackup[PathBufferSize];
  std::strcpy(shownBackup, backup);
  ChangeFileExtension(movie, "MOV");
  bool usedCompanion = false;
  const int error = FlattenBackup(movie, backup, shownBackup, &usedCompanion);
  if (error == 0) {
    // The flattened movie is durable on the disk; the companion goes first, so that a kill in
    // between leaves the backup with no stale companion beside it. A companion the movie was not
    // made from is not ours to delete, unless it was unpacked here.
    if (usedCompanion || madeCompanion) RemoveCompanion(companion);
    (void)Disk().Remove(backup);
  }
  return error;
}
