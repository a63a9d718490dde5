// ConvertMovieFile: recognises the input (read-only, by the pipeline's one table), then converts
// it by the route its shape takes:
//   - a data fork on the disk with its resource fork beside it, or a movie of its own: the
//     classic calls, from the backup name the data fork is moved aside to;
//   - a Macintosh file that came out of a wrapper (MacBinary, BinHex, AppleSingle): flattened
//     straight from its forks where they lie, and a MacBinary file removed after;
//   - a disk image, wrapped or bare: every movie on it flattened beside it;
//   - nothing: the reason, and for media whose description went, the command that rebuilds them.
// Nothing of the user's is renamed before it is known to hold a movie. Every name is formed from
// the argument as typed, so the companion (.qtr), backup (.bak) and output (.mov) all lie beside
// the input.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "apple_single.h"
#include "disk.h"
#include "driver.h"
#include "file_names.h"
#include "hint.h"
#include "movies.h"
#include "outputs.h"
#include "pipeline.h"
#include "resume.h"
#include "summary.h"
#include "two_files.h"
#include "text.h"
#include "util.h"

namespace {

// Path buffers hold 255 characters and a terminator, which is also the limit of a Pascal
// string; ChangeExtension may add up to four characters.
constexpr std::size_t PathBufferSize = 256;
constexpr std::size_t MaxPathCharacters = PathBufferSize - 1;
constexpr std::size_t ExtensionGrowth = 4;

std::string failureReason;
// The options of the conversion under way, and what it made.
ConversionOptions conversionOptions;
ConversionOutcome conversionOutcome;

platform::Disk& Disk() { return platform::CurrentDisk(); }

[[gnu::format(printf, 1, 2)]] void SetFailureReason(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  failureReason = text;
}

// The toolbox's reason for its last failure, or a plain one of ours when it gives none.
const char* ToolboxReason(const char* fallback) {
  const char* reason = GetMoviesErrorReason();
  return reason != nullptr && reason[0] != '\0' ? reason : fallback;
}

// A line on standard error beside the conversion's messages, which end without a line break.
void Note(const std::string& text) {
  std::fflush(stdout);
  const char* lead = Disk().IsTerminal(stdout) && Disk().IsTerminal(stderr) ? "\n" : "";
  std::fprintf(stderr, "%skestrune: %s\n", lead, text.c_str());
}

// The messages that come more than once.
std::string InTheWay(const std::string& name) {
  return name + " already exists and is not the file converted; move it away and try again";
}

std::string WithExtension(const std::string& name, const char* extension) {
  std::vector<char> buffer(name.begin(), name.end());
  buffer.resize(name.size() + ExtensionGrowth + 1, '\0');
  return ChangeFileExtension(buffer.data(), extension);
}

// Whether the name, and the name with any three-letter extension in place of its own, fit in a
// path buffer.
bool NameFits(const std::string& name) {
  return name.size() <= MaxPathCharacters && WithExtension(name, "QTR").size() <= MaxPathCharacters;
}

// The forks of a Macintosh file, as the toolbox takes them.
class ForksForToolbox {
 public:
  explicit ForksForToolbox(const pipeline::MacFile& file) {
    data_ = Ranges(file.data);
    forks_.shownName = file.shown.c_str();
    forks_.dataFork = {file.data.path.c_str(), data_.data(), static_cast<long>(data_.size()),
                       file.data.view.get()};
    if (file.resource && file.resource->size() != 0) {
      resource_ = Ranges(*file.resource);
      forks_.resourceFork = {file.resource->path.c_str(), resource_.data(),
                             static_cast<long>(resource_.size()), file.resource->view.get()};
    }
    forks_.modified = file.info.modified;
  }
  void InFolder(const std::string& folder) {
    folder_ = folder;
    forks_.mediaFolder = folder_.c_str();
  }
  void Beside(const std::vector<std::pair<std::string, pipeline::Slices>>& neighbours) {
    for (const auto& [name, slices] : neighbours) neighbourRanges_.push_back(Ranges(slices));
    for (std::size_t i = 0; i < neighbours.size(); ++i) {
      const auto& ranges = neighbourRanges_[i];
      neighbours_.push_back({neighbours[i].first.c_str(),
                             {neighbours[i].second.path.c_str(), ranges.data(),
                              static_cast<long>(ranges.size()), neighbours[i].second.view.get()}});
    }
    forks_.neighbours = neighbours_.data();
    forks_.neighbourCount = static_cast<long>(neighbours_.size());
  }
  void ReplacingOutput(bool replace) { forks_.replaceOutput = replace ? 1 : 0; }
  const MovieForks* get() const { return &forks_; }

 private:
  static std::vector<MovieFileRange> Ranges(const pipeline::Slices& slices) {
    std::vector<MovieFileRange> ranges;
    for (const auto& r : slices.ranges) ranges.push_back({r.offset, r.length});
    return ranges;
  }
  MovieForks forks_{};
  std::vector<MovieFileRange> data_, resource_;
  std::string folder_;
  std::vector<std::vector<MovieFileRange>> neighbourRanges_;
  std::vector<MovieNeighbour> neighbours_;
};

// ------------------------------------------------------------------------------------------
// A data fork and its resource fork on the disk: the classic calls.

// Refuses names whose companion or backup would be the input itself, a backup left by an
// earlier run, and an output that is another file than the input: nothing is touched then.
bool NameIsUsable(const char* name, const char* companion, const char* backup, const char* output,
                  bool resuming) {
  if (CompareNoCase(name, backup) == 0 || CompareNoCase(name, companion) == 0) {
    SetFailureReason("%s: the conversion uses the extensions .bak and .qtr for its own files; "
                     "rename the file and try again", name);
    return false;
  }
  if (!resuming && Disk().Exists(backup)) {
    SetFailureReason("%s already exists; it may hold the data fork of an earlier run, which can be "
                     "renamed back to %s; move it away and try again", backup, output);
    return false;
  }
  if (!resuming && Disk().Exists(output) &&
      Disk().CanonicalPath(output) != Disk().CanonicalPath(name)) {
    SetFailureReason("%s", InTheWay(output).c_str());
    return false;
  }
  return true;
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

// The toolbox part: make a movie from the backup file (its resource fork from the companion
// beside it, or from where the pipeline found it) and flatten it into the output. The two names
// arrive as zero-terminated strings and are turned into Pascal strings in place; the backup name
// is turned back at the end. *madeFrom is the file the movie's description was read from, "" for
// the data fork.
int FlattenBackup(char* output, char* backup, const char* kept, std::string* madeFrom) {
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
    SetFailureReason("%s (%s)", ToolboxReason("no movie could be made"), kept);
    return -1;
  }
  CloseMovieFile(movieFile);
  FlattenMovie(movie, flattenAddMovieToDataFork, &outputSpec, 0, smCurrentScript,
               createMovieFileDeleteCurFile, nullptr, nullptr);
  const OSErr error = GetMoviesError();
  const char* description = GetMovieDescriptionFile(movie);
  *madeFrom = description != nullptr ? description : "";
  if (error != noErr) {
    SetFailureReason("%s (%s)", ToolboxReason("the flattened movie could not be written"), kept);
  }
  DisposeMovie(movie);
  p2cstr(reinterpret_cast<StringPtr>(backup));
  return error;
}

// Once the flattened movie is durable on the disk: the resource fork goes first, so that a kill
// in between leaves the backup with no stale companion beside it. Only the file the movie was
// made from goes (madeFrom, "" for the data fork): a companion, or a fork found elsewhere,
// consumed so that nothing but the fork goes.
void FinishTwoFiles(const std::string& madeFrom, bool elsewhere, const std::string& backup) {
  if (!madeFrom.empty()) {
    if (elsewhere) {
      if (auto consumed = movie::shapes::ConsumeResourceFork(madeFrom); !consumed)
        Note(consumed.error().reason);
    } else {
      (void)Disk().Remove(madeFrom);
    }
  }
  (void)Disk().Remove(backup);
}

// resuming: an interrupted run moved the data fork aside already, and the input's name is free.
int ConvertTwoFiles(const std::string& input, const pipeline::Recognised& found, bool resuming) {
  const char* name = input.c_str();
  char companion[PathBufferSize];
  char movie[PathBufferSize];
  char backup[PathBufferSize];
  char output[PathBufferSize];
  std::strcpy(companion, name);
  ChangeFileExtension(companion, "QTR");
  std::strcpy(movie, name);
  std::strcpy(backup, movie);
  ChangeFileExtension(backup, "BAK");
  std::strcpy(output, movie);
  ChangeFileExtension(output, "MOV");
  if (!NameIsUsable(name, companion, backup, output, resuming)) return -1;

  // The resource fork is read where the pipeline found it: the companion as spelled on the disk
  // (and no other file's), or another place, whose file is consumed rather than removed.
  const bool elsewhere =
      found.fork && found.fork->place.kind != movie::shapes::ForkPlaceKind::kCompanion;
  if (found.fork) SetMovieFileResourceFork(backup, found.fork->path.c_str());
  if (!resuming && MoveAside(movie, backup) != 0) return -1;

  char kept[PathBufferSize * 2];
  std::snprintf(kept, sizeof kept, "the data fork is kept as %s", backup);
  const std::string shownBackup = backup;
  ChangeFileExtension(movie, "MOV");
  std::string madeFrom;
  const int error = FlattenBackup(movie, backup, kept, &madeFrom);
  if (found.fork) SetMovieFileResourceFork(shownBackup.c_str(), nullptr);
  if (error != 0) return error;
  // --keep: the data fork stays as the backup, the resource fork where it lies.
  if (conversionOptions.keep) return 0;
  FinishTwoFiles(madeFrom, elsewhere, shownBackup);
  return 0;
}

// The resource fork a sidecar or companion holds, as slices of its file.
std::optional<pipeline::Slices> ForkSlices(const movie::shapes::FoundFork& found) {
  if (found.holder == movie::shapes::FoundFork::Holder::kRawFork) {
    auto whole = pipeline::Slices::WholeFile(found.path);
    return whole ? std::optional<pipeline::Slices>(std::move(*whole)) : std::nullopt;
  }
  auto holder = movie::shapes::FileInput::Open(found.path);
  if (!holder) return std::nullopt;
  auto table = movie::shapes::ReadAppleTable(*holder);
  if (!table) return std::nullopt;
  const movie::shapes::AppleEntry* entry = table->Find(movie::kAppleResourceForkEntry);
  if (entry == nullptr) return std::nullopt;
  return pipeline::Slices{found.path, {{entry->offset, entry->length}}};
}

// Where an interrupted run put the flattened movie in place under the input's own name and was
// stopped before the resource fork and the backup went: finishes as that run would have, when
// the movie there is exactly what the backup and the fork beside it flatten to.
bool FinishedInterruptedRun(const std::string& input, const std::string& backup) {
  auto found = movie::shapes::FindResourceFork(input, movie::shapes::FileLookup());
  if (!found) return false;
  auto data = pipeline::Slices::WholeFile(backup);
  if (!data) return false;
  pipeline::MacFile file;
  file.data = std::move(*data);
  file.resource = ForkSlices(*found);
  file.shown = platform::BaseName(backup);
  if (!file.resource || !pipeline::IsFlattenedFrom(file, input)) return false;
  // The fork goes only when the movie was made from it: not beside a data fork that flattens to
  // the same movie alone.
  pipeline::MacFile alone = file;
  alone.resource.reset();
  const bool forkUsed = !pipeline::IsFlattenedFrom(alone, input);
  Note(input + " is the movie an interrupted run flattened from " + backup + "; finishing it");
  FinishTwoFiles(forkUsed ? found->path : "",
                 found->place.kind != movie::shapes::ForkPlaceKind::kCompanion, backup);
  return true;
}

// ------------------------------------------------------------------------------------------
// A Macintosh file out of a wrapper, flattened from its forks where they lie.

// The output beside the input: its name with .mov; where that is the input itself and the input
// is an archive that stays, the first numbered name free ("clip 2.mov").
std::string OutputFor(const std::string& input, bool inputGoes) {
  const std::string output = WithExtension(input, "MOV");
  if (inputGoes || Disk().CanonicalPath(output) != Disk().CanonicalPath(input)) return output;
  const std::string stem = output.substr(0, output.size() - 4);
  for (int n = 2;; ++n) {
    const std::string numbered = stem + " " + std::to_string(n) + ".mov";
    if (!Disk().Exists(numbered)) return numbered;
  }
}

// Removes the input once its movie is durable. A link is removed itself, never the file it
// leads to; where the system cannot tell the two apart, the input is kept and the user told.
void RemoveInput(const std::string& input) {
  if (Disk().Kind(input) == platform::EntryKind::kLink || !platform::LeadsElsewhere(Disk(), input)) {
    (void)Disk().Remove(input);
  } else {
    Note(input + " leads to a file elsewhere and is kept");
  }
}

int ConvertWrapped(const std::string& input, const pipeline::Recognised& found) {
  const std::string output = OutputFor(input, found.inputGoesAfter);
  const bool ontoInput = Disk().CanonicalPath(output) == Disk().CanonicalPath(input);
  if (WithExtension(input, "MOV") != output)
    Note(input + " is the original and is kept: the movie is written as " + output);

  ForksForToolbox forks(found.file);
  forks.InFolder(platform::DirectoryName(input));
  bool written = false;
  if (!ontoInput && Disk().Exists(output)) {
    // What an interrupted run wrote counts as written when it is exactly this movie.
    if (!pipeline::IsFlattenedFrom(found.file, output)) {
      SetFailureReason("%s (%s is as it was)", InTheWay(output).c_str(), input.c_str());
      return -1;
    }
    written = true;
  }
  // A MacBinary file of the output's name is replaced by its movie in one rename.
  forks.ReplacingOutput(ontoInput);
  if (!written && FlattenMovieForks(forks.get(), output.c_str()) != noErr) {
    SetFailureReason("%s (%s is as it was)", ToolboxReason("the movie could not be written"),
                     input.c_str());
    return -1;
  }
  if (found.inputGoesAfter && !ontoInput) RemoveInput(input);
  return 0;
}

// ------------------------------------------------------------------------------------------
// A disk image: every movie on it, each to its own flattened copy beside the image; a line for
// each, then a summary. An output already there is kept and counts as done; any other failure
// makes the conversion fail once every movie has been tried.

// The folders from base down to folder, made or entered; false with the reason otherwise.
bool MakeFolders(const std::string& base, const std::string& folder, std::string* reason) {
  auto made = pipeline::MakeFoldersBelow(base, folder);
  if (!made) *reason = made.error().reason;
  return made.ok();
}

// -o: makes the folders from root (there already) down to folder one by one, and refuses a
// link or a file among them, so that nothing is written through a link below the folder named.

// The folders an output goes in: under -o only below the folder named, else as ever.
bool MakeOutputFolders(const std::string& base, const std::string& folder, std::string* reason) {
  return MakeFolders(conversionOptions.outputRoot.empty() ? base : conversionOptions.outputRoot,
                     folder, reason);
}

// The outcome of a movie of the image once it is in place (or is not), told in its line.
struct VolumeTally {
  long written = 0, kept = 0, failed = 0;
};
struct HeldVolumeMovie {
  const pipeline::ImageMovie* movie;
  VolumeTally* tally;
};

void TellVolumeMovie(const pipeline::ImageMovie& movie, VolumeTally& tally, OSErr result,
                     const char* reason) {
  const char* onVolume = movie.volumePath.c_str();
  if (result == noErr) {
    std::printf("\n  %s -> %s", onVolume,
                ShownOutputPath(conversionOptions, movie.outputPath).c_str());
    ++tally.written;
  } else {
    std::printf("\n  %s: %s", onVolume, reason);
    conversionOutcome.movieFailures.emplace_back(movie.volumePath, reason);
    ++tally.failed;
  }
  std::fflush(stdout);
}

void TellHeldVolumeMovie(OSErr result, const char* reason, void* context) {
  auto* held = static_cast<HeldVolumeMovie*>(context);
  TellVolumeMovie(*held->movie, *held->tally, result, reason);
}

int ConvertVolume(const std::string& input, const pipeline::Recognised& found) {
  VolumeTally counts;
  // The image is only read, so its movies are made durable many at a time (FlattenMovieForksHeld);
  // every other line waits until those before it are told.
  std::vector<HeldVolumeMovie> contexts;
  contexts.reserve(found.movies.size());
  for (const pipeline::ImageMovie& movie : found.movies) {
    const char* onVolume = movie.volumePath.c_str();
    std::string reason;
    if (Disk().Exists(movie.outputPath)) {
      FinishHeldMovies();
      std::printf("\n  %s: %s is there already and is kept", onVolume,
                  ShownOutputPath(conversionOptions, movie.outputPath).c_str());
      ++counts.kept;
    } else if (!MakeOutputFolders(found.volumeBase, platform::DirectoryName(movie.outputPath),
                                  &reason)) {
      FinishHeldMovies();
      TellVolumeMovie(movie, counts, ioErr, reason.c_str());
    } else {
      ForksForToolbox forks(movie.file);
      forks.Beside(movie.neighbours);
      contexts.push_back({&movie, &counts});
      if (FlattenMovieForksHeld(forks.get(), movie.outputPath.c_str(), TellHeldVolumeMovie,
                                &contexts.back()) != noErr)
        TellVolumeMovie(movie, counts, GetMoviesError(),
                        ToolboxReason("the movie could not be written"));
    }
    std::fflush(stdout);
  }
  FinishHeldMovies();
  const long written = counts.written, kept = counts.kept, failed = counts.failed;
  // A file whose catalog record is damaged is named, and the others are written all the same.
  const long damaged = static_cast<long>(found.damaged.size());
  for (const pipeline::DamagedFile& file : found.damaged)
    std::printf("\n  %s: damaged, not read: %s", file.volumePath.c_str(), file.reason.c_str());
  Tally tally;
  tally.written = written;
  tally.alreadyThere = kept;
  tally.failed = failed;
  tally.damaged = damaged;
  // Under -o the folder is told where it lies.
  const std::string folder =
      conversionOptions.outputFolder.empty()
          ? found.volumeFolder
          : ShownOutputPath(conversionOptions,
                            platform::JoinPath(conversionOptions.outputFolder, found.volumeFolder));
  std::printf("\n%s\n", SummaryLine(tally, folder).c_str());
  if (failed == 0 && damaged == 0) return 0;
  if (failed == 0) {
    SetFailureReason("%ld file%s on %s %s damaged and could not be read", damaged,
                     damaged == 1 ? "" : "s", input.c_str(), damaged == 1 ? "is" : "are");
  } else {
    SetFailureReason("%ld of the %ld movies on %s could not be written", failed,
                     static_cast<long>(found.movies.size()), input.c_str());
  }
  return -1;
}

// ------------------------------------------------------------------------------------------

// No movie: why, and for media whose description went, the command that rebuilds them.
int NoMovie(const std::string& input, const pipeline::Recognised& found) {
  std::string reason = found.reason;
  if (found.orphan) {
    if (auto hint = movie::rebuild::HintForOrphan(input))
      reason += "; " + hint->facts + "; to rebuild it: " + movie::rebuild::RebuildCommand(*hint, input);
  }
  SetFailureReason("%s (%s is as it was)", reason.c_str(), input.c_str());
  return -1;
}

// ------------------------------------------------------------------------------------------
// -o: a movie flattened from its forks where they lie into the output folder; nothing of the
// input is renamed or removed, so read-only media serve. A data fork's resource fork is read in
// the file it was found in (raw, or an entry of an AppleDouble file).

// The forks of a data fork and the file its resource fork lies in, as one Macintosh file.
pipeline::Result<pipeline::MacFile> TwoFilesAsOne(const std::string& input, const pipeline::Recognised& found) {
  pipeline::MacFile file;
  auto data = pipeline::Slices::WholeFile(input);
  if (!data) return data.error();
  file.data = std::move(*data);
  file.shown = platform::BaseName(input);
  if (found.fork) {
    auto resource = pipeline::Slices::WholeFile(found.fork->path);
    if (!resource) return resource.error();
    file.resource = std::move(*resource);
  }
  return file;
}

// The output in the folder: the input's name with .mov, numbered where that is the input itself.
std::string OutputIn(const std::string& folder, const std::string& input) {
  const std::string output = platform::JoinPath(folder, WithExtension(platform::BaseName(input), "MOV"));
  if (Disk().CanonicalPath(output) != Disk().CanonicalPath(input)) return output;
  return OutputFor(input, /*inputGoes=*/false);
}

int ConvertInto(const std::string& input, const pipeline::Recognised& found) {
  auto two = found.kind == pipeline::Recognised::Kind::kTwoFiles ? TwoFilesAsOne(input, found)
                                                                   : pipeline::Result<pipeline::MacFile>(found.file);
  if (!two) {
    SetFailureReason("%s", two.error().reason.c_str());
    return -1;
  }
  const pipeline::MacFile& file = *two;
  const std::string output = OutputIn(conversionOptions.outputFolder, input);
  conversionOutcome.output = output;
  if (Disk().Exists(output)) {
    // A run before wrote it when it is exactly this movie.
    if (!pipeline::IsFlattenedFrom(file, output)) {
      SetFailureReason("%s (%s is as it was)", InTheWay(output).c_str(), input.c_str());
      return -1;
    }
    conversionOutcome.wasThere = true;
    return 0;
  }
  ForksForToolbox forks(file);
  forks.InFolder(platform::DirectoryName(input));
  if (FlattenMovieForks(forks.get(), output.c_str()) != noErr) {
    SetFailureReason("%s (%s is as it was)", ToolboxReason("the movie could not be written"),
                     input.c_str());
    return -1;
  }
  return 0;
}

// ------------------------------------------------------------------------------------------
// --dry-run: what the input is and would become.

std::string FourCCText(OSType code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(code >> shift);
    text += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return text;
}

// "2 tracks (video 'smc ', sound 'twos'), 4.00 s", or why no movie could be made of the forks.
std::string DescribeForks(const ForksForToolbox& forks) {
  MovieForksInfo info{};
  if (GetMovieForksInfo(forks.get(), &info) != noErr)
    return std::string("no movie can be made: ") + ToolboxReason("the forks could not be read");
  std::string text = std::to_string(info.trackCount) + (info.trackCount == 1 ? " track" : " tracks");
  const long told = info.trackCount < kMovieInfoMaxTracks ? info.trackCount : kMovieInfoMaxTracks;
  for (long i = 0; i < told; ++i) {
    const MovieTrackInfo& track = info.tracks[i];
    const std::string handler = track.handler == 0x76696465u   ? "video"
                                : track.handler == 0x736F756Eu ? "sound"
                                                               : "'" + FourCCText(track.handler) + "'";
    text += (i == 0 ? " (" : ", ") + handler;
    if (track.codec != 0) text += " '" + FourCCText(track.codec) + "'";
  }
  if (told < info.trackCount) text += ", ...";
  if (told != 0) text += ")";
  if (info.timeScale != 0) {
    char length[64];
    std::snprintf(length, sizeof length, ", %.2f s",
                  static_cast<double>(info.duration) / info.timeScale);
    text += length;
  }
  return text;
}

std::string Listed(const std::vector<std::string>& files) {
  if (files.empty()) return "nothing";
  std::string text;
  for (const std::string& file : files) text += (text.empty() ? "" : ", ") + file;
  return text;
}

// A name of the input's folder as the user sees it: under the folder the input was found in, or
// under the output folder as typed.
std::string Shown(const std::string& path) {
  if (!conversionOptions.outputRoot.empty() && path.rfind(conversionOptions.outputRoot, 0) == 0)
    return ShownOutputPath(conversionOptions, path);
  const std::string& folder = conversionOptions.shownFolder;
  const bool absolute = !path.empty() && (platform::IsPathSeparator(path[0]) ||
                                          (path.size() > 1 && path[1] == ':'));
  return folder.empty() || absolute ? path : platform::JoinPath(folder, path);
}

void DescribeVolume(const pipeline::Recognised& found, const std::string& shownFolder) {
  std::printf("\n  disk image: %zu movie%s, written under %s/", found.movies.size(),
              found.movies.size() == 1 ? "" : "s", shownFolder.c_str());
  for (const pipeline::ImageMovie& movie : found.movies) {
    ForksForToolbox forks(movie.file);
    forks.Beside(movie.neighbours);
    const char* state = Disk().Exists(movie.outputPath) ? " (there already: kept)" : "";
    std::printf("\n  %s: %s -> %s%s", movie.volumePath.c_str(), DescribeForks(forks).c_str(),
                Shown(movie.outputPath).c_str(), state);
  }
  for (const pipeline::DamagedFile& file : found.damaged)
    std::printf("\n  %s: damaged, not read: %s", file.volumePath.c_str(), file.reason.c_str());
  std::printf("\n  would remove nothing: the image is kept");
}

}  // namespace

int DescribeMovieFile(const char* name, const ConversionOptions& options) {
  failureReason.clear();
  conversionOptions = options;
  const std::string input = name;
  const bool into = !options.outputFolder.empty();
  // Scratch files go where the outputs would; a folder not made yet is not made for them.
  pipeline::Options recognising;
  if (into && Disk().Kind(options.outputFolder) == platform::EntryKind::kFolder)
    recognising.outputFolder = options.outputFolder;
  auto found = pipeline::Recognise(input, recognising);
  if (!found) {
    SetFailureReason("%s", found.error().reason.c_str());
    return -1;
  }
  for (const std::string& note : found->notes) Note(note);
  switch (found->kind) {
    case pipeline::Recognised::Kind::kVolume: {
      if (into && recognising.outputFolder.empty()) {
        // The outputs' places as they will be under the folder once it is made.
        const std::string beside = platform::JoinPath(platform::DirectoryName(input), found->volumeFolder);
        const std::string under = platform::JoinPath(options.outputFolder, found->volumeFolder);
        for (pipeline::ImageMovie& movie : found->movies)
          if (movie.outputPath.rfind(beside, 0) == 0) movie.outputPath = under + movie.outputPath.substr(beside.size());
      }
      DescribeVolume(*found, Shown(into ? platform::JoinPath(options.outputFolder, found->volumeFolder)
                                        : platform::JoinPath(platform::DirectoryName(input),
                                                             found->volumeFolder)));
      return 0;
    }
    case pipeline::Recognised::Kind::kWrapped: {
      ForksForToolbox forks(found->file);
      const bool goes = found->inputGoesAfter && !into && !options.keep;
      const std::string output = into ? OutputIn(options.outputFolder, input) : OutputFor(input, goes);
      std::printf("\n  %s: %s\n  would write %s%s\n  would remove %s", found->file.wrappers.c_str(),
                  DescribeForks(forks).c_str(), Shown(output).c_str(),
                  Disk().Exists(output) && output != input ? " (there already: kept if it is this movie)" : "",
                  goes ? Shown(input).c_str() : "nothing");
      return 0;
    }
    case pipeline::Recognised::Kind::kTwoFiles: {
      auto file = TwoFilesAsOne(input, *found);
      if (!file) {
        SetFailureReason("%s", file.error().reason.c_str());
        return -1;
      }
      ForksForToolbox forks(*file);
      const std::string where = found->fork ? "resource fork in " + Shown(found->fork->path)
                                            : std::string("a movie in its data fork");
      std::printf("\n  data fork, %s: %s", where.c_str(), DescribeForks(forks).c_str());
      const std::string backup = WithExtension(input, "BAK");
      if (into) {
        std::printf("\n  would write %s\n  would remove nothing",
                    Shown(OutputIn(options.outputFolder, input)).c_str());
      } else {
        std::vector<std::string> removed;
        if (!options.keep) {
          removed.push_back(Shown(backup));
          if (found->fork) removed.push_back(Shown(found->fork->path));
        }
        std::printf("\n  would move %s aside as %s and write %s\n  would remove %s%s",
                    Shown(input).c_str(), Shown(backup).c_str(),
                    Shown(WithExtension(input, "MOV")).c_str(),
                    Listed(removed).c_str(),
                    found->fork && found->fork->holder ==
                                       movie::shapes::FoundFork::Holder::kAppleDouble &&
                            found->fork->otherEntries && !options.keep
                        ? " (the AppleDouble file rewritten without its resource fork)"
                        : "");
      }
      return 0;
    }
    case pipeline::Recognised::Kind::kNothing: break;
  }
  std::printf("\n  %s\n  nothing would be done", found->reason.c_str());
  return 0;
}

const ConversionOutcome& GetConversionOutcome() { return conversionOutcome; }

std::string ShownOutputPath(const ConversionOptions& options, const std::string& path) {
  const std::string& root = options.outputRoot;
  if (root.empty() || options.outputShown.empty() || path.rfind(root, 0) != 0) return path;
  std::string rest = path.substr(root.size());
  if (rest.empty()) return options.outputShown;
  if (!platform::IsPathSeparator(rest[0])) return path;  // "out2/..." beside "out"
  while (!rest.empty() && platform::IsPathSeparator(rest[0])) rest.erase(0, 1);
  return platform::JoinPath(options.outputShown, rest);
}

bool MakeConversionFolder(const ConversionOptions& options, std::string* reason) {
  return MakeFolders(options.outputRoot, options.outputFolder, reason);
}

const char* GetConversionFailureReason() { return failureReason.c_str(); }

int ConvertMovieFile(const char* name) { return ConvertMovieFile(name, ConversionOptions{}); }

int ConvertMovieFile(const char* name, const ConversionOptions& options) {
  failureReason.clear();
  conversionOptions = options;
  conversionOutcome = ConversionOutcome{};
  const std::string input = name;
  if (input.empty()) {
    SetFailureReason("the file name is empty");
    return -1;
  }
  if (!NameFits(input)) {
    SetFailureReason("the file name is too long: with its new extension it must fit in %d "
                     "characters", static_cast<int>(MaxPathCharacters));
    return -1;
  }
  // An interrupted run moved the data fork aside and left it there: go on from it.
  const std::string backup = WithExtension(input, "BAK");
  if (options.outputFolder.empty() && !Disk().Exists(input) && Disk().Exists(backup) &&
      backup != input) {
    pipeline::Recognised found;
    found.kind = pipeline::Recognised::Kind::kTwoFiles;
    if (auto fork = movie::shapes::FindResourceFork(input, movie::shapes::FileLookup()))
      found.fork = std::move(*fork);
    Note("going on from " + backup + ", which an interrupted run left");
    return ConvertTwoFiles(input, found, /*resuming=*/true);
  }

  if (options.outputFolder.empty() && Disk().Exists(backup) && backup != input &&
      Disk().CanonicalPath(WithExtension(input, "MOV")) == Disk().CanonicalPath(input) &&
      FinishedInterruptedRun(input, backup))
    return 0;

  // -o: the output folder is there before the scratch files of recognising go in it.
  std::string folderProblem;
  if (!options.outputFolder.empty() &&
      !MakeFolders(options.outputRoot, options.outputFolder, &folderProblem)) {
    SetFailureReason("%s (%s is as it was)", folderProblem.c_str(), input.c_str());
    return -1;
  }
  auto found = pipeline::Recognise(input, pipeline::Options{options.outputFolder});
  if (!found) {
    SetFailureReason("%s", found.error().reason.c_str());
    return -1;
  }
  for (const std::string& note : found->notes) Note(note);
  const bool into = !options.outputFolder.empty();
  if (into && (found->kind == pipeline::Recognised::Kind::kWrapped ||
               found->kind == pipeline::Recognised::Kind::kTwoFiles))
    return ConvertInto(input, *found);
  if (options.keep && found->kind == pipeline::Recognised::Kind::kWrapped) {
    // --keep: a MacBinary file stays as an archive does.
    pipeline::Recognised kept = std::move(*found);
    kept.inputGoesAfter = false;
    return ConvertWrapped(input, kept);
  }
  switch (found->kind) {
    case pipeline::Recognised::Kind::kVolume: return ConvertVolume(input, *found);
    case pipeline::Recognised::Kind::kWrapped: return ConvertWrapped(input, *found);
    case pipeline::Recognised::Kind::kTwoFiles: return ConvertTwoFiles(input, *found, false);
    case pipeline::Recognised::Kind::kNothing: break;
  }
  return NoMovie(input, *found);
}
