#include "recording_toolbox.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "../platform/temp_tree.h"
#include "disk.h"
#include "file.h"
#include "util.h"

struct MovieRecord {
  int unused;
};

namespace {

ToolboxScript script;
std::vector<std::string> calls;
ToolboxView view;
MovieRecord theMovie;
std::map<std::string, std::string> placedForks;

void Record(const std::string& call) { calls.push_back(call); }

std::string PascalText(ConstStr255Param text) {
  return std::string(reinterpret_cast<const char*>(text) + 1, text[0]);
}

std::string SpecName(const FSSpec* spec) { return spec == nullptr ? "null" : PascalText(spec->name); }

std::string Pointer(const void* p) { return p == nullptr ? "null" : "set"; }

std::string ReadWhole(const std::string& path) {
  return testing_tree::ReadFileIfThere<std::string>(path).value_or("(none)");
}

}  // namespace

void ResetToolbox(const ToolboxScript& newScript) {
  script = newScript;
  calls.clear();
  view = ToolboxView{};
  placedForks.clear();
}

const std::vector<std::string>& ToolboxCalls() { return calls; }
const ToolboxView& ToolboxSaw() { return view; }

// The stand-in takes the movie from the companion whenever there is one.
std::string companionSeen;

OSErr InitializeQTML(long flags) {
  Record("InitializeQTML(" + std::to_string(flags) + ")");
  return script.initializeResult;
}

OSErr EnterMovies() {
  Record("EnterMovies()");
  return script.enterResult;
}

void ExitMovies() { Record("ExitMovies()"); }
void TerminateQTML() { Record("TerminateQTML()"); }

StringPtr c2pstr(char* text) {
  Record(std::string("c2pstr(") + text + ")");
  const std::size_t length = std::strlen(text);
  std::memmove(text + 1, text, length);
  text[0] = static_cast<char>(length);
  return reinterpret_cast<StringPtr>(text);
}

char* p2cstr(StringPtr text) {
  const std::size_t length = text[0];
  std::memmove(text, text + 1, length);
  text[length] = '\0';
  char* result = reinterpret_cast<char*>(text);
  Record(std::string("p2cstr(") + result + ")");
  return result;
}

OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, ConstStr255Param fileName, FSSpec* spec) {
  Record("FSMakeFSSpec(" + std::to_string(vRefNum) + ", " + std::to_string(dirID) + ", " +
         PascalText(fileName) + ", " + Pointer(spec) + ")");
  spec->vRefNum = vRefNum;
  spec->parID = dirID;
  std::memcpy(spec->name, fileName, fileName[0] + 1u);
  return noErr;
}

OSErr OpenMovieFile(const FSSpec* fileSpec, int16_t* resRefNum, int8_t permission) {
  Record("OpenMovieFile(" + SpecName(fileSpec) + ", " + Pointer(resRefNum) + ", " +
         std::to_string(permission) + ")");
  const std::string dataFork = SpecName(fileSpec);
  char companion[300];
  std::snprintf(companion, sizeof companion, "%s", dataFork.c_str());
  ChangeExtension(companion, "QTR");
  if (auto placed = placedForks.find(dataFork); placed != placedForks.end())
    std::snprintf(companion, sizeof companion, "%s", placed->second.c_str());
  view.dataFork = ReadWhole(dataFork);
  view.resourceFork = ReadWhole(companion);
  companionSeen = view.resourceFork == "(none)" ? "" : companion;
  *resRefNum = StandInMovieFile;
  return noErr;
}

OSErr NewMovieFromFile(Movie* movie, int16_t resRefNum, int16_t* resId, StringPtr resName,
                       int16_t newMovieFlags, Boolean* dataRefWasChanged) {
  Record("NewMovieFromFile(" + Pointer(movie) + ", " + std::to_string(resRefNum) + ", " +
         Pointer(resId) + ", " + Pointer(resName) + ", " + std::to_string(newMovieFlags) + ", " +
         Pointer(dataRefWasChanged) + ")");
  *movie = script.makesMovie ? &theMovie : nullptr;
  return script.makesMovie ? noErr : noMovieFound;
}

OSErr CloseMovieFile(int16_t resRefNum) {
  Record("CloseMovieFile(" + std::to_string(resRefNum) + ")");
  return noErr;
}

Movie FlattenMovie(Movie movie, long movieFlattenFlags, const FSSpec* theFile, OSType creator,
                   ScriptCode scriptTag, long createMovieFileFlags, int16_t* resId,
                   ConstStringPtr resName) {
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%08lX",
                static_cast<unsigned long>(static_cast<uint32_t>(createMovieFileFlags)));
  Record(std::string("FlattenMovie(") + (movie == &theMovie ? "movie" : "other") + ", " +
         std::to_string(movieFlattenFlags) + ", " + SpecName(theFile) + ", " +
         std::to_string(creator) + ", " + std::to_string(scriptTag) + ", " + flags + ", " +
         Pointer(resId) + ", " + Pointer(resName) + ")");
  if (script.flattenResult == noErr) {
    // The flattened movie: here simply both forks, one after the other.
    std::ofstream out(SpecName(theFile), std::ios::binary);
    out << view.dataFork << view.resourceFork;
  }
  return nullptr;
}

OSErr GetMoviesError() {
  Record("GetMoviesError()");
  return script.flattenResult;
}

void DisposeMovie(Movie movie) {
  Record(std::string("DisposeMovie(") + (movie == &theMovie ? "movie" : "other") + ")");
}

// The toolbox's own calls beyond the classic ones, not recorded. A resource fork placed elsewhere
// is what the next OpenMovieFile of that data fork reads.
OSErr SetMovieFileResourceFork(const char* dataForkPath, const char* file) {
  if (file) {
    placedForks[dataForkPath] = file;
  } else {
    placedForks.erase(dataForkPath);
  }
  return noErr;
}

// A fork in an attribute of the data fork: what the next OpenMovieFile of it reads, named as
// the toolbox names it.
OSErr SetMovieFileResourceForkAttribute(const char* dataForkPath, const char* attribute) {
  placedForks[dataForkPath] = platform::ShownAttribute(dataForkPath, attribute);
  return noErr;
}

// Flattens by writing the forks' bytes one after the other, as FlattenMovie does here.
OSErr FlattenMovieForks(const MovieForks* forks, const char* outputPath) {
  Record(std::string("FlattenMovieForks(") + forks->shownName + ", " + outputPath + ")");
  if (script.flattenResult != noErr) return script.flattenResult;
  if (!script.makesMovie) return noMovieFound;
  std::string* seen[] = {&view.dataFork, &view.resourceFork};
  int i = 0;
  for (const MovieForkInFile* fork : {&forks->dataFork, &forks->resourceFork}) {
    std::string& bytes = *seen[i++];
    bytes.clear();
    if (!fork->path) {
      bytes = "(none)";
      continue;
    }
    if (fork->view) {
      // Ranges of bytes the program holds (a fork read once by recognition).
      const auto& held = *static_cast<const movie::File*>(fork->view);
      std::vector<movie::FileRange> ranges;
      for (long r = 0; r < fork->rangeCount; ++r)
        ranges.push_back({fork->ranges[r].offset, fork->ranges[r].length});
      auto file = movie::File::OpenRanges(held, ranges);
      auto size = file ? file->Size() : movie::Result<uint64_t>(file.error());
      std::vector<uint8_t> read(size ? static_cast<std::size_t>(*size) : 0);
      if (!size || !file->ReadExactAt(0, read).ok()) return ioErr;
      bytes.assign(read.begin(), read.end());
      continue;
    }
    const std::string whole = ReadWhole(fork->path);
    for (long r = 0; r < fork->rangeCount; ++r)
      bytes += whole.substr(static_cast<std::size_t>(fork->ranges[r].offset),
                            static_cast<std::size_t>(fork->ranges[r].length));
  }
  std::ofstream out(outputPath, std::ios::binary);
  out << view.dataFork << view.resourceFork;
  return noErr;
}

// Held outputs are put in place at once here: recorded as FlattenMovieForks, and told at once.
OSErr FlattenMovieForksHeld(const MovieForks* forks, const char* outputPath, HeldMovieProc done,
                            void* context) {
  const OSErr result = FlattenMovieForks(forks, outputPath);
  if (result == noErr && done) done(noErr, "", context);
  return result;
}

// Nothing is held: not recorded.
OSErr FinishHeldMovies() { return noErr; }

// An inquiry, not one of the calls whose order the driver keeps: not recorded.
const char* GetMovieDescriptionFile(Movie) { return companionSeen.c_str(); }

const char* GetMoviesErrorReason() {
  Record("GetMoviesErrorReason()");
  return script.reason.c_str();
}

void SetMoviesProgressProc(MoviesProgressProc proc, void* context) {
  Record("SetMoviesProgressProc(" + Pointer(reinterpret_cast<void*>(proc)) + ", " +
         Pointer(context) + ")");
}

// An inquiry, not recorded: every movie the stand-in makes is one video track of two seconds,
// as long as the forks can be read.
OSErr GetMovieForksInfo(const MovieForks* forks, MovieForksInfo* info) {
  *info = MovieForksInfo{};
  if (!script.makesMovie || ReadWhole(forks->dataFork.path) == "(none)") return noMovieFound;
  info->trackCount = 1;
  info->tracks[0] = {0x76696465u, 0x736D6320u, 64, 48};  // 'vide', 'smc ', 64x48
  info->timeScale = 600;
  info->duration = 1200;
  return noErr;
}
