// Fuzz harness for the whole toolbox, as the driver calls it: the bytes are split into a data
// fork and a .qtr companion in a folder of their own, which go through OpenMovieFile,
// NewMovieFromFile and FlattenMovie, and are described by GetMovieForksInfo. The first two bytes (big-endian) give the data fork's
// length (what is left when they say more), the rest is the companion; 0xFFFF means there is no
// companion at all. Every failure carries a reason and leaves no output, the inputs are never
// changed, and a flattened movie reads back from its own data fork with the tracks its forks
// were told to hold. Must never crash, hang or read out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../platform/temp_tree.h"
#include "movies.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr uint16_t kNoCompanion = 0xFFFF;

using testing_tree::ReadFile;

// One folder for the whole fuzzing run, emptied after every input and removed at exit; the
// toolbox is started once.
class Workspace : public testing_tree::TempTree {
 public:
  Workspace() {
    InitializeQTML(0);
    EnterMovies();
  }
  ~Workspace() { TerminateQTML(); }
};

const Workspace& TheWorkspace() {
  static const Workspace workspace;
  return workspace;
}

void Require(bool holds) {
  if (!holds) std::abort();
}

bool HasReason() { return GetMoviesErrorReason()[0] != '\0'; }

void Write(const fs::path& path, const Bytes& bytes) {
  testing_tree::WriteFile(path, bytes.data(), bytes.size());
}

FSSpec Spec(const fs::path& path) {
  const std::string name = path.string();
  Require(name.size() <= 255);
  unsigned char pstring[256];
  pstring[0] = static_cast<unsigned char>(name.size());
  std::memcpy(pstring + 1, name.data(), name.size());
  FSSpec spec;
  FSMakeFSSpec(0, 0, pstring, &spec);
  return spec;
}

// The movie of the data fork at path (its companion beside it), or null with a reason.
Movie OpenMovie(const fs::path& path) {
  const FSSpec spec = Spec(path);
  int16_t file = 0;
  if (OpenMovieFile(&spec, &file, fsRdWrPerm) != noErr) {
    Require(HasReason());
    return nullptr;
  }
  Movie movie = nullptr;
  NewMovieFromFile(&movie, file, nullptr, nullptr, newMovieActive, nullptr);
  if (movie == nullptr) Require(GetMoviesError() != noErr && HasReason());
  Require(CloseMovieFile(file) == noErr);
  return movie;
}

// GetMovieForksInfo of the whole files (no resource fork when resources is empty); the track
// count, or -1 when it fails (with a reason).
long TracksOf(const fs::path& dataFork, const fs::path& resources) {
  const std::string dataPath = dataFork.string();
  const std::string resourcePath = resources.string();
  const MovieFileRange dataRange{0, static_cast<uint64_t>(fs::file_size(dataFork))};
  MovieFileRange resourceRange{0, 0};
  MovieForks forks{};
  forks.shownName = "clip";
  forks.dataFork = {dataPath.c_str(), &dataRange, 1, nullptr};
  if (!resources.empty()) {
    resourceRange.length = fs::file_size(resources);
    forks.resourceFork = {resourcePath.c_str(), &resourceRange, 1, nullptr};
  }
  MovieForksInfo info{};
  if (GetMovieForksInfo(&forks, &info) != noErr) {
    Require(HasReason());
    return -1;
  }
  Require(info.trackCount >= 0);
  return info.trackCount;
}

bool AnyPartialOutput(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(kFlattenPartialSuffix) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Workspace& workspace = TheWorkspace();
  const uint16_t split = static_cast<uint16_t>((data[0] << 8) | data[1]);
  const std::size_t dataLength = std::min<std::size_t>(split, size - 2);
  const Bytes dataFork(data + 2, data + 2 + dataLength);
  const Bytes companion(data + 2 + dataLength, data + size);
  const fs::path backup = workspace.Root() / "clip.bak";
  const fs::path resources = workspace.Root() / "clip.qtr";
  const fs::path output = workspace.Root() / "clip.mov";
  Write(backup, dataFork);
  if (split != kNoCompanion) Write(resources, companion);

  const long toldTracks = TracksOf(backup, split != kNoCompanion ? resources : fs::path());
  if (Movie movie = OpenMovie(backup)) {
    const FSSpec spec = Spec(output);
    FlattenMovie(movie, flattenAddMovieToDataFork, &spec, 0, smCurrentScript,
                 createMovieFileDeleteCurFile, nullptr, nullptr);
    const bool flattened = GetMoviesError() == noErr;
    Require(flattened || HasReason());
    Require(fs::exists(output) == flattened && !AnyPartialOutput(workspace.Root()));
    DisposeMovie(movie);
    if (flattened) {
      // A movie of our own making stands on its own: it reads back from its data fork alone.
      Movie again = OpenMovie(output);
      Require(again != nullptr && GetMovieDescriptionFile(again)[0] == '\0');
      DisposeMovie(again);
      if (toldTracks >= 0) Require(TracksOf(output, fs::path()) == toldTracks);
    }
  }
  Require(ReadFile(backup) == dataFork);
  if (split != kNoCompanion) Require(ReadFile(resources) == companion);
  workspace.Empty();
  return 0;
}
