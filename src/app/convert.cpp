// ConvertInput (and the classic ConvertMovieFile on it): recognises the input (read-only, by the
// pipeline's one table), then converts it by the route its shape takes (kRoutes, the one table of
// them, in the order they are tried), telling the events handed in as it goes and returning what
// it did as a report; it prints nothing:
//   - a data fork on the disk with its resource fork beside it, or a movie of its own: the
//     classic calls, from the backup name the data fork is moved aside to;
//   - a Macintosh file that came out of a wrapper (MacBinary, BinHex, AppleSingle): flattened
//     straight from its forks where they lie, and a MacBinary file removed after;
//   - a disk image, wrapped or bare: every movie on it flattened beside it;
//   - an archive (StuffIt, Compact Pro, a Mac's zip or tar): unpacked by unar into a folder of
//     ours, and every movie in it flattened as a disk image's are;
//   - nothing: the reason, and for media whose description went, the command that rebuilds them.
// Nothing of the user's is renamed before it is known to hold a movie. Every name is formed from
// the argument as typed, so the companion (.qtr), backup (.bak) and output (.mov) all lie beside
// the input.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archives.h"
#include "aside.h"
#include "atoms.h"
#include "disk.h"
#include "convert.h"
#include "file_names.h"
#include "hint.h"
#include "images.h"
#include "movies.h"
#include "outputs.h"
#include "pipeline.h"
#include "reasons.h"
#include "resume.h"
#include "runtime_files.h"
#include "summary.h"
#include "two_files.h"
#include "text.h"
#include "util.h"

namespace {

using pipeline::FileName;

platform::Disk& Disk() { return platform::CurrentDisk(); }

// printf's formatting into a string.
[[gnu::format(printf, 1, 0)]] std::string Formatted(const char* format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}

class ForksForToolbox;
struct VolumeTally;

// One conversion: its options, the events it tells as it goes, and the report it returns. Its
// routes are its members, so that nothing of it outlives the call.
class Conversion {
 public:
  Conversion(const ConversionOptions& options, ConversionEvents& events)
      : options_(options), events_(events) {}
  // ConvertInput's and DescribeInput's work.
  ConversionReport Run(const std::string& input);
  ConversionReport Describe(const std::string& input);

 private:
  struct Route;
  static const Route kRoutes[];
  friend void TellHeldVolumeMovie(OSErr result, const char* reason, void* context);

  [[gnu::format(printf, 2, 3)]] void SetFailureReason(const char* format, ...);
  // --dry-run: text of the description, as printf formats it.
  [[gnu::format(printf, 2, 3)]] void Say(const char* format, ...);
  void Note(const std::string& text) { events_.Note(text); }
  bool IsSameFile(const std::string& a, const std::string& b);
  // told: the file is one of the user's the report names as removed (a backup of ours, whose
  // name the movie took over, is not).
  void RemoveOrTell(const std::string& path, bool told = true);
  bool NameIsUsable(const FileName& name, const FileName& companion, const FileName& backup,
                    const FileName& output, bool resuming);
  int MoveAside(const FileName& name, const FileName& backup);
  int FlattenBackup(const FileName& output, const FileName& backup, const std::string& kept,
                    std::string* madeFrom);
  void FinishTwoFiles(const std::string& madeFrom, bool elsewhere, const std::string& backup,
                      const movie::shapes::FoundFork* fork, bool keepBackup);
  int ConvertTwoFiles(const std::string& input, const pipeline::Recognised& found, bool resuming);
  int ConvertPair(const std::string& input, const pipeline::Recognised& found) {
    return ConvertTwoFiles(input, found, /*resuming=*/false);
  }
  bool FlattenedBesideItsForks(const std::string& input, const std::string& backup);
  bool AlreadyFlattenedBesideBackup(const std::string& input, const std::string& backup);
  std::string OutputFor(const std::string& input, bool inputGoes);
  void RemoveInput(const std::string& input);
  int ConvertWrapped(const std::string& input, const pipeline::Recognised& found);
  // --keep: a MacBinary file stays as an archive does.
  int ConvertKeptWrapped(const std::string& input, const pipeline::Recognised& found);
  bool MakeOutputFolders(const std::string& base, const std::string& folder, std::string* reason);
  void TellVolumeMovie(const pipeline::ImageMovie& movie, VolumeTally& tally, OSErr result,
                       const char* reason);
  int ConvertVolume(const std::string& input, const pipeline::Recognised& found);
  int VolumeResult(const std::string& input, const pipeline::Recognised& found,
                   const Tally& tally);
  bool NameFits(const std::string& input);
  int LeaveAlone(const std::string& input, const pipeline::Recognised* found);
  int ConvertArchive(const std::string& input, const pipeline::Recognised& found);
  int NoMovie(const std::string& input, const pipeline::Recognised& found);
  std::string OutputIn(const std::string& folder, const std::string& input);
  int ConvertInto(const std::string& input, const pipeline::Recognised& found);
  int Convert(const std::string& input, const pipeline::Recognised& found);
  std::string Shown(const std::string& path);
  // What recognising takes of the options: the folder outputs and scratch files go in, and the
  // folders other inputs of the run take.
  pipeline::Options PipelineOptions(const std::string& outputFolder) const;
  void DescribeVolume(const pipeline::Recognised& found, const std::string& shownFolder);
  int DescribeFile(const std::string& input);
  int ConvertFile(const std::string& input);

  const ConversionOptions& options_;
  ConversionEvents& events_;
  ConversionReport report_;
};

pipeline::Options Conversion::PipelineOptions(const std::string& outputFolder) const {
  pipeline::Options recognising;
  recognising.outputFolder = outputFolder;
  recognising.encoding = options_.encoding;
  recognising.unar = options_.unar;
  recognising.foundByWalk = options_.walked;
  if (!options_.claimedFolders.empty()) {
    recognising.claimed = [claimed = options_.claimedFolders](const std::string& folder) {
      const std::string name = platform::BaseName(folder);
      return std::any_of(claimed.begin(), claimed.end(), [&](const std::string& other) {
        return platform::EqualFolded(other, name);
      });
    };
  }
  return recognising;
}

void Conversion::SetFailureReason(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report_.failure = Formatted(format, args);
  va_end(args);
}

void Conversion::Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report_.description += Formatted(format, args);
  va_end(args);
}

// The toolbox's reason for its last failure, or a plain one of ours when it gives none, led by
// the name of the file it is about where the line it goes in does not name it already.
std::string ToolboxReason(const char* fallback, const std::string& about = "") {
  const char* reason = GetMoviesErrorReason();
  if (reason != nullptr && reason[0] != '\0') return reason;
  return about.empty() ? fallback : about + ": " + fallback;
}

// Whether the two names are one file. Where the system cannot tell, they are taken for two, which
// never lets a file stand for another, and a line says so.
bool Conversion::IsSameFile(const std::string& a, const std::string& b) {
  switch (platform::SameFile(Disk(), a, b)) {
    case platform::Sameness::kSame: return true;
    case platform::Sameness::kDifferent: return false;
    case platform::Sameness::kUnknown: break;
  }
  Note(a + " and " + b + " could not be compared (the system does not resolve their names); "
       "they are taken for two files");
  return false;
}

// The line for an output the run named otherwise, as another input of the run has its name.
std::string AssignedOutputNote(const std::string& input, const std::string& output) {
  return input + ": the movie is written as " + output + ", as another input of this run is " +
         "written under the name it would take";
}

// Removes a file of the input's once its movie is durable; one that will not go (an immutable
// file, say) is named, so that nobody takes it for gone.
void Conversion::RemoveOrTell(const std::string& path, bool told) {
  const platform::IoStatus removed = Disk().Remove(path);
  if (removed.ok() && told) report_.removed.push_back(path);
  if (!removed.ok() && removed.code != platform::Errc::kNotFound)
    Note(path + " could not be removed (" + platform::Describe(removed) +
         "); the movie is written, and it may be deleted");
}

// The toolbox's failure to write a movie, where it gives no reason of its own.
constexpr char kNotWritten[] = "the movie could not be written";

// An output of another file's in the way.
std::string OutputInTheWay(const std::string& output) {
  return movie::InTheWay(output, " and is not the file converted");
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
  void MediaIn(const std::string& folder) {
    folder_ = folder;
    forks_.mediaFolder = folder_.c_str();
  }
  void WithNeighbours(const std::vector<std::pair<std::string, pipeline::Slices>>& neighbours) {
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
bool Conversion::NameIsUsable(const FileName& name, const FileName& companion, const FileName& backup,
                  const FileName& output, bool resuming) {
  if (CompareNoCase(name.c_str(), backup.c_str()) == 0 ||
      CompareNoCase(name.c_str(), companion.c_str()) == 0) {
    report_.reasonKind = ReasonKind::kName;
    SetFailureReason("%s: the conversion uses the extensions .bak and .qtr for its own files; "
                     "rename the file and try again", name.c_str());
    return false;
  }
  if (!resuming && Disk().Exists(backup.str())) {
    report_.reasonKind = ReasonKind::kInTheWay;
    SetFailureReason("%s", movie::InTheWay(backup.str(),
                                           "; it may hold the data fork of an earlier run, which "
                                           "can be renamed back to " + output.str())
                               .c_str());
    return false;
  }
  if (!resuming && !aside::OutputIsFree(name, output)) {
    report_.reasonKind = ReasonKind::kInTheWay;
    SetFailureReason("%s", OutputInTheWay(output.str()).c_str());
    return false;
  }
  return true;
}

int Conversion::MoveAside(const FileName& name, const FileName& backup) {
  const std::string why = aside::MoveAside(name, backup);
  if (why.empty()) return 0;
  SetFailureReason("%s", why.c_str());
  return -1;
}

// A name as the classic calls take it: a Pascal string in a buffer of its own, made by c2pstr,
// and turned back by p2cstr once the calls are done with it.
class PascalName {
 public:
  explicit PascalName(const FileName& name) {
    // The conversion takes only names that fit (FileName::Fits).
    const std::size_t length = std::min(name.str().size(), FileName::kMaxCharacters);
    std::memcpy(text_, name.c_str(), length);
    text_[length] = '\0';
    c2pstr(text_);
  }
  ConstStr255Param get() const { return reinterpret_cast<ConstStr255Param>(text_); }
  void TurnBack() { p2cstr(reinterpret_cast<StringPtr>(text_)); }

 private:
  char text_[FileName::kMaxCharacters + 1];
};

// The toolbox part: make a movie from the backup file (its resource fork from the companion
// beside it, or from where the pipeline found it) and flatten it into the output. *madeFrom is
// the file the movie's description was read from, "" for the data fork.
int Conversion::FlattenBackup(const FileName& output, const FileName& backup, const std::string& kept,
                  std::string* madeFrom) {
  PascalName outputName(output);
  PascalName backupName(backup);
  FSSpec backupSpec;
  FSSpec outputSpec;
  FSMakeFSSpec(0, 0, backupName.get(), &backupSpec);
  FSMakeFSSpec(0, 0, outputName.get(), &outputSpec);

  int16_t movieFile = 0;
  Movie movie = nullptr;
  if (OpenMovieFile(&backupSpec, &movieFile, fsRdWrPerm) != noErr) {
    SetFailureReason("%s (%s)",
                     ToolboxReason("the movie file could not be opened", backup.str()).c_str(),
                     kept.c_str());
    return -1;
  }
  NewMovieFromFile(&movie, movieFile, nullptr, nullptr, newMovieActive, nullptr);
  if (movie == nullptr) {
    // The movie file stays open: closing the toolbox down ends it.
    report_.reasonKind = ReasonKind::kNoMovie;
    SetFailureReason("%s (%s)", ToolboxReason("no movie could be made", backup.str()).c_str(),
                     kept.c_str());
    return -1;
  }
  CloseMovieFile(movieFile);
  FlattenMovie(movie, flattenAddMovieToDataFork, &outputSpec, 0, smCurrentScript,
               createMovieFileDeleteCurFile, nullptr, nullptr);
  const OSErr error = GetMoviesError();
  const char* description = GetMovieDescriptionFile(movie);
  *madeFrom = description != nullptr ? description : "";
  if (error != noErr) {
    SetFailureReason(
        "%s (%s)", ToolboxReason("the flattened movie could not be written", output.str()).c_str(),
        kept.c_str());
  }
  DisposeMovie(movie);
  backupName.TurnBack();
  return error;
}

pipeline::ForksRead TwoFilesRead(const std::string& dataFork, const pipeline::Recognised& found);

// Once the flattened movie is durable on the disk: the resource fork goes first, so that a kill
// in between leaves the backup with no stale companion beside it. Only the file the movie was
// made from goes (madeFrom, "" for the data fork): a companion, or a fork found elsewhere,
// consumed so that nothing but the fork goes (an attribute of the data fork's, from the
// backup it went along to). The backup goes too, unless keepBackup, or unless it still carries
// a resource fork in an attribute (one the movie was not made from, as a companion's stays).
// Whether the fork the movie was made from is an attribute of the data fork's, which goes.
bool AttributeGoes(const movie::shapes::FoundFork* fork, bool forkUsed) {
  return forkUsed && fork && fork->holder == movie::shapes::FoundFork::Holder::kAttribute;
}

// Whether the data fork carries a resource fork in an attribute that stays once the one the
// movie was made from goes: the file that carries it is not removed.
bool CarriesForkThatStays(const std::string& dataFork, const movie::shapes::FoundFork* fork,
                          bool forkUsed) {
  return movie::shapes::CarriesAttributeFork(
      dataFork, movie::shapes::FileLookup(),
      AttributeGoes(fork, forkUsed) ? fork->place.attribute : "");
}

void Conversion::FinishTwoFiles(const std::string& madeFrom, bool elsewhere, const std::string& backup,
                    const movie::shapes::FoundFork* fork, bool keepBackup) {
  const bool attributeGoes = AttributeGoes(fork, !madeFrom.empty());
  // Told before anything goes, so that what stays does not hang on a removal's outcome.
  const bool carriesFork = !keepBackup && CarriesForkThatStays(backup, fork, !madeFrom.empty());
  if (!madeFrom.empty()) {
    if (attributeGoes) {
      // The attribute went along with the data fork to the backup.
      if (auto consumed = movie::shapes::RemoveAttributeFork(*fork, backup); !consumed)
        Note(consumed.error().reason);
    } else if (elsewhere) {
      if (auto consumed = movie::shapes::ConsumeResourceFork(madeFrom); !consumed) {
        Note(consumed.error().reason);
      } else if (Disk().Kind(madeFrom) == platform::EntryKind::kNone) {
        report_.removed.push_back(madeFrom);
      } else {
        report_.rewritten.push_back(madeFrom);
      }
    } else {
      RemoveOrTell(madeFrom);
    }
  }
  if (keepBackup) return;
  if (carriesFork) {
    report_.kept.push_back(backup);
    Note(backup + " is kept: it carries a resource fork in an attribute of its own, which the "
                  "movie was not made from");
    return;
  }
  RemoveOrTell(backup, /*told=*/false);
}

// resuming: an interrupted run moved the data fork aside already, and the input's name is free.
int Conversion::ConvertTwoFiles(const std::string& input, const pipeline::Recognised& found, bool resuming) {
  const FileName name(input);
  const FileName companion = name.WithExtension("QTR");
  const FileName backup = name.WithExtension("BAK");
  const FileName output =
      options_.outputName.empty()
          ? name.WithExtension("MOV")
          : FileName(platform::JoinPath(platform::DirectoryName(input), options_.outputName));
  if (!options_.outputName.empty()) Note(AssignedOutputNote(input, output.str()));
  report_.output = output.str();
  if (!NameIsUsable(name, companion, backup, output, resuming)) return -1;

  // The resource fork is read where the pipeline found it: the companion as spelled on the disk
  // (and no other file's), or another place, whose file is consumed rather than removed.
  const bool elsewhere =
      found.fork && found.fork->place.kind != movie::shapes::ForkPlaceKind::kCompanion;
  if (found.fork && found.fork->holder == movie::shapes::FoundFork::Holder::kAttribute) {
    SetMovieFileResourceForkAttribute(backup.c_str(), found.fork->place.attribute.c_str());
  } else if (found.fork) {
    SetMovieFileResourceFork(backup.c_str(), found.fork->path.c_str());
  }
  if (!resuming && MoveAside(name, backup) != 0) return -1;

  std::string madeFrom;
  const int error =
      FlattenBackup(output, backup, "the data fork is kept as " + backup.str(), &madeFrom);
  if (found.fork) SetMovieFileResourceFork(backup.c_str(), nullptr);
  if (error != 0) return error;
  // --keep: the data fork stays as the backup, the resource fork where it lies.
  if (options_.keep) {
    report_.kept.push_back(backup.str());
    return 0;
  }
  // A data fork the movie reads none of (its media lie in other files) is more than this movie:
  // it stays as the backup.
  const bool dataForkLeftOut = TwoFilesRead(backup.str(), found).dataForkLeftOut;
  if (dataForkLeftOut) report_.kept.push_back(backup.str());
  if (dataForkLeftOut)
    Note(backup.str() + " is kept: the movie reads none of it, its media lying in other files");
  FinishTwoFiles(madeFrom, elsewhere, backup.str(), found.fork ? &*found.fork : nullptr,
                 dataForkLeftOut);
  return 0;
}

// What the movie of a data fork and the resource fork the pipeline found beside it reads.
pipeline::ForksRead TwoFilesRead(const std::string& dataFork, const pipeline::Recognised& found) {
  auto data = pipeline::Slices::WholeFile(dataFork);
  if (!data) return {};
  pipeline::MacFile file;
  file.data = std::move(*data);
  if (found.fork && found.fork->holder == movie::shapes::FoundFork::Holder::kAttribute) {
    // The data fork's own attribute goes wherever the data fork goes: to its backup.
    movie::shapes::FoundFork own = *found.fork;
    own.path = dataFork;
    file.resource = pipeline::ForkSlices(own);
  } else if (found.fork) {
    file.resource = pipeline::ForkSlices(*found.fork);
  }
  file.shown = platform::BaseName(dataFork);
  return pipeline::ForksTheMovieReads(file);
}

// The resource fork of the data fork an interrupted run moved aside: in a place beside the
// input's name, or in an attribute of the backup, which the data fork's own went along to.
std::optional<movie::shapes::FoundFork> InterruptedRunsFork(const std::string& input,
                                                            const std::string& backup) {
  if (auto fork = movie::shapes::FindResourceFork(input, movie::shapes::FileLookup()))
    return std::move(*fork);
  return movie::shapes::FindOwnResourceFork(backup, movie::shapes::FileLookup());
}

// A complete movie under the input's own name beside the backup and the resource fork it is
// flattened from: what a --keep run leaves, and what a run killed between its final rename and
// its removals leaves. Nothing tells the two apart, so nothing goes: the movie counts as there,
// and the backup and the fork are kept, to be deleted once the movie plays.
bool Conversion::FlattenedBesideItsForks(const std::string& input, const std::string& backup) {
  auto found = InterruptedRunsFork(input, backup);
  if (!found) return false;
  auto data = pipeline::Slices::WholeFile(backup);
  if (!data) return false;
  pipeline::MacFile file;
  file.data = std::move(*data);
  file.resource = pipeline::ForkSlices(*found);
  file.shown = platform::BaseName(backup);
  if (!file.resource || !pipeline::IsFlattenedFrom(file, input)) return false;
  const std::string fork =
      found->holder == movie::shapes::FoundFork::Holder::kAttribute
          ? platform::ShownAttribute(found->path, found->place.attribute)
          : found->path;
  Note(movie::KeptBesideMovie(input, backup + " and " + fork));
  report_.wasThere = true;
  return true;
}

// Where an interrupted run was stopped after the resource fork went and before the backup did:
// the movie in place is what flattening it alone writes again, and no fork is left anywhere.
// Nothing left proves the backup to be its data fork, so the backup is kept, but it no longer
// stands in the way: the conversion is done.
bool Conversion::AlreadyFlattenedBesideBackup(const std::string& input, const std::string& backup) {
  if (movie::shapes::AnyForkPlaceIsThere(input, movie::shapes::FileLookup())) return false;
  auto data = pipeline::Slices::WholeFile(input);
  if (!data) return false;
  pipeline::MacFile file;
  file.data = std::move(*data);
  file.shown = platform::BaseName(input);
  if (!pipeline::IsFlattenedFrom(file, input)) return false;
  Note(movie::KeptBesideMovie(input, backup));
  report_.wasThere = true;
  return true;
}

// ------------------------------------------------------------------------------------------
// A Macintosh file out of a wrapper, flattened from its forks where they lie.

// The output beside the input: its name with .mov; where that is the input itself and the input
// is an archive that stays, the first numbered name free ("clip 2.mov").
std::string Conversion::OutputFor(const std::string& input, bool inputGoes) {
  if (!options_.outputName.empty())
    return platform::JoinPath(platform::DirectoryName(input), options_.outputName);
  const std::string output = FileName(input).WithExtension("MOV").str();
  if (inputGoes || !IsSameFile(output, input)) return output;
  const std::string stem = output.substr(0, output.size() - 4);
  for (int n = 2;; ++n) {
    const std::string numbered = stem + " " + std::to_string(n) + ".mov";
    if (!Disk().Exists(numbered)) return numbered;
  }
}

// Removes the input once its movie is durable. A link is removed itself, never the file it
// leads to; where the system cannot tell the two apart, the input is kept and the user told.
void Conversion::RemoveInput(const std::string& input) {
  if (Disk().Kind(input) == platform::EntryKind::kLink || !platform::LeadsElsewhere(Disk(), input)) {
    RemoveOrTell(input);
  } else {
    Note(input + " leads to a file elsewhere and is kept");
  }
}

int Conversion::ConvertWrapped(const std::string& input, const pipeline::Recognised& found) {
  const std::string output = OutputFor(input, found.inputGoesAfter);
  report_.output = output;
  const bool ontoInput = IsSameFile(output, input);
  if (!options_.outputName.empty()) {
    Note(AssignedOutputNote(input, output));
  } else if (FileName(input).WithExtension("MOV").str() != output) {
    Note(input + " is the original and is kept: the movie is written as " + output);
  }

  ForksForToolbox forks(found.file);
  forks.MediaIn(platform::DirectoryName(input));
  bool written = false;
  if (!ontoInput && Disk().Exists(output)) {
    // What a run before wrote counts as there when it is exactly this movie: byte for byte
    // where the input goes on its strength.
    const pipeline::Proof proof =
        found.inputGoesAfter ? pipeline::Proof::kEveryByte : pipeline::Proof::kLayout;
    if (!pipeline::IsFlattenedFrom(found.file, output, proof)) {
      report_.reasonKind = ReasonKind::kInTheWay;
      SetFailureReason("%s", movie::AsItWas(OutputInTheWay(output), input).c_str());
      return -1;
    }
    written = true;
    report_.wasThere = true;
  }
  // A MacBinary file of the output's name is replaced by its movie in one rename.
  forks.ReplacingOutput(ontoInput);
  const OSErr flattened = written ? noErr : FlattenMovieForks(forks.get(), output.c_str());
  if (flattened != noErr) {
    report_.reasonKind = ReasonKindOf(flattened);
    SetFailureReason("%s", movie::AsItWas(ToolboxReason(kNotWritten, output), input).c_str());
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
bool Conversion::MakeOutputFolders(const std::string& base, const std::string& folder, std::string* reason) {
  return MakeFolders(options_.outputRoot.empty() ? base : options_.outputRoot,
                     folder, reason);
}

// The outcome of a movie of the image once it is in place (or is not), told in its line.
struct VolumeTally {
  long written = 0, kept = 0, failed = 0;
};
struct HeldVolumeMovie {
  Conversion* conversion;
  const pipeline::ImageMovie* movie;
  VolumeTally* tally;
  pipeline::InCatalogueOrder* lines;
  std::size_t index;
};

void Conversion::TellVolumeMovie(const pipeline::ImageMovie& movie, VolumeTally& tally, OSErr result,
                     const char* reason) {
  if (result == noErr) {
    report_.movies.push_back({movie.volumePath, movie.outputPath,
                              ShownOutputPath(options_, movie.outputPath),
                              MovieOutcome::Result::kWritten, "", {}});
    ++tally.written;
  } else {
    report_.movies.push_back({movie.volumePath, "", "", MovieOutcome::Result::kFailed, reason, {},
                              ReasonKindOf(result)});
    ++tally.failed;
  }
  events_.MovieDone(report_.movies.back());
}

void TellHeldVolumeMovie(OSErr result, const char* reason, void* context) {
  auto* held = static_cast<HeldVolumeMovie*>(context);
  held->lines->Tell(held->index, [held, result, why = std::string(reason ? reason : "")] {
    held->conversion->TellVolumeMovie(*held->movie, *held->tally, result, why.c_str());
  });
}

int Conversion::ConvertVolume(const std::string& input, const pipeline::Recognised& found) {
  VolumeTally counts;
  report_.volume = true;
  // The image is only read, so its movies are made durable many at a time (FlattenMovieForksHeld).
  // They are read in the read plan's order and told in catalogue order, each line once those
  // before it are told.
  std::vector<HeldVolumeMovie> contexts;
  contexts.reserve(found.movies.size());
  pipeline::InCatalogueOrder lines(found.movies.size());
  for (const std::size_t index : pipeline::ReadPlan(found.movies)) {
    const pipeline::ImageMovie& movie = found.movies[index];
    std::string reason;
    if (Disk().Kind(movie.outputPath) != platform::EntryKind::kNone) {
      // A run before wrote it when it is this movie (nothing of the image's goes on it, so its
      // layout suffices); anything else there (put there since the folder was chosen) is
      // another's, kept, and the movie not written.
      if (pipeline::IsFlattenedFrom(movie.file, movie.outputPath)) {
        lines.Tell(index, [this, &movie, &counts] {
          report_.movies.push_back({movie.volumePath, movie.outputPath,
                                    ShownOutputPath(options_, movie.outputPath),
                                    MovieOutcome::Result::kThere, "", {}});
          events_.MovieDone(report_.movies.back());
          ++counts.kept;
        });
      } else {
        lines.Tell(index, [this, &movie, &counts] {
          TellVolumeMovie(movie, counts, dupFNErr,
                          OutputInTheWay(ShownOutputPath(options_, movie.outputPath)).c_str());
        });
      }
    } else if (!MakeOutputFolders(found.volumeBase, platform::DirectoryName(movie.outputPath),
                                  &reason)) {
      lines.Tell(index, [this, &movie, &counts, reason] {
        TellVolumeMovie(movie, counts, ioErr, reason.c_str());
      });
    } else {
      ForksForToolbox forks(movie.file);
      forks.WithNeighbours(movie.neighbours);
      contexts.push_back({this, &movie, &counts, &lines, index});
      if (FlattenMovieForksHeld(forks.get(), movie.outputPath.c_str(), TellHeldVolumeMovie,
                                &contexts.back()) != noErr) {
        lines.Tell(index, [this, &movie, &counts, result = GetMoviesError(),
                           why = ToolboxReason(kNotWritten)] {
          TellVolumeMovie(movie, counts, result, why.c_str());
        });
      }
    }
  }
  FinishHeldMovies();
  const long written = counts.written, kept = counts.kept, failed = counts.failed;
  // A file whose catalog record is damaged is named, and the others are written all the same.
  const long damaged = static_cast<long>(found.damaged.size());
  for (const pipeline::DamagedFile& file : found.damaged) {
    report_.movies.push_back({file.volumePath, "", "", MovieOutcome::Result::kDamaged, file.reason, {},
                              ReasonKind::kDamaged});
    events_.MovieDone(report_.movies.back());
  }
  // A container in it that cannot be opened is named, and counted apart: not a failure.
  for (const pipeline::NotOpened& closed : found.notOpened) {
    report_.movies.push_back({closed.volumePath, "", "", MovieOutcome::Result::kNotOpened,
                              closed.reason, {}, ReasonKind::kNotOpened});
    events_.MovieDone(report_.movies.back());
  }
  Tally tally;
  tally.written = written;
  tally.alreadyThere = kept;
  tally.failed = failed;
  tally.damaged = damaged;
  tally.notOpened = static_cast<long>(found.notOpened.size());
  // Under -o the folder is told where it lies.
  const std::string folder =
      options_.outputFolder.empty()
          ? found.volumeFolder
          : ShownOutputPath(options_,
                            platform::JoinPath(options_.outputFolder, found.volumeFolder));
  // Files whose media are there without their movie are no movies to write, but the way to
  // rebuild them is said (an image's: the rebuild reads images, not archives).
  if (!found.orphans.empty() && found.archive.empty()) {
    std::string names;
    for (const pipeline::ImageMovie& orphan : found.orphans)
      names += (names.empty() ? "" : ", ") + orphan.volumePath;
    Note(input + ": " + std::to_string(found.orphans.size()) +
         (found.orphans.size() == 1 ? " file holds" : " files hold") +
         " media without a movie (" + names + "); to rebuild them: kestrune --rebuild " +
         movie::rebuild::QuotedForShell(input));
  }
  report_.volumeTally = tally;
  report_.volumeShown = folder;
  events_.VolumeDone(tally, folder);
  return VolumeResult(input, found, tally);
}

// An image's conversion fails once every movie was tried when any could not be written or any
// file is damaged.
int Conversion::VolumeResult(const std::string& input, const pipeline::Recognised& found,
                             const Tally& tally) {
  if (tally.failed == 0 && tally.damaged == 0) return 0;
  if (tally.failed == 0) {
    report_.reasonKind = ReasonKind::kDamaged;
    SetFailureReason("%ld file%s on %s %s damaged and could not be read", tally.damaged,
                     tally.damaged == 1 ? "" : "s", input.c_str(), tally.damaged == 1 ? "is" : "are");
  } else {
    SetFailureReason("%ld of the %ld movies on %s could not be written", tally.failed,
                     static_cast<long>(found.movies.size()), input.c_str());
  }
  return -1;
}

// ------------------------------------------------------------------------------------------
// An archive (StuffIt, zip, 7z, tar.gz, ...) is unpacked as it is recognised, by unar into a
// private folder of ours beside the outputs, and converted as a disk image is (ConvertVolume).
// Only without unar does one come here: nothing is done, and the reason tells how to do it by
// hand.
int Conversion::ConvertArchive(const std::string& input, const pipeline::Recognised& found) {
  report_.reasonKind = ReasonKind::kNotOpened;
  SetFailureReason("%s", movie::AsItWas(pipeline::WithoutUnar(
                                            found, movie::rebuild::QuotedForShell(input)),
                                        input).c_str());
  return -1;
}

// ------------------------------------------------------------------------------------------

// No movie: why, and for media whose description went, the command that rebuilds them.
int Conversion::NoMovie(const std::string& input, const pipeline::Recognised& found) {
  // A container a walk found with no movie in it is left alone, as a text file is.
  if (found.leftAlone) {
    report_.leftAlone = true;
    return 0;
  }
  std::string reason = found.reason;
  if (found.orphan) {
    if (auto hint = movie::rebuild::HintForOrphan(input))
      reason += "; " + hint->facts + "; to rebuild it: " + movie::rebuild::RebuildCommand(*hint, input);
  }
  report_.reasonKind = ReasonKind::kNoMovie;
  SetFailureReason("%s", movie::AsItWas(reason, input).c_str());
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
    auto resource = found.fork->holder == movie::shapes::FoundFork::Holder::kAttribute
                        ? pipeline::AttributeForkSlices(*found.fork)
                        : pipeline::Slices::WholeFile(found.fork->path);
    if (!resource) return resource.error();
    file.resource = std::move(*resource);
  }
  return file;
}

// The output in the folder: the input's name with .mov, numbered where that is the input itself.
std::string Conversion::OutputIn(const std::string& folder, const std::string& input) {
  if (!options_.outputName.empty())
    return platform::JoinPath(folder, options_.outputName);
  const std::string output =
      platform::JoinPath(folder, FileName(platform::BaseName(input)).WithExtension("MOV").str());
  if (!IsSameFile(output, input)) return output;
  return OutputFor(input, /*inputGoes=*/false);
}

int Conversion::ConvertInto(const std::string& input, const pipeline::Recognised& found) {
  auto two = found.kind == pipeline::Recognised::Kind::kTwoFiles ? TwoFilesAsOne(input, found)
                                                                   : pipeline::Result<pipeline::MacFile>(found.file);
  if (!two) {
    SetFailureReason("%s", two.error().reason.c_str());
    return -1;
  }
  const pipeline::MacFile& file = *two;
  const std::string output = OutputIn(options_.outputFolder, input);
  if (!options_.outputName.empty())
    Note(AssignedOutputNote(input, ShownOutputPath(options_, output)));
  report_.output = output;
  if (Disk().Exists(output)) {
    // A run before wrote it when it is exactly this movie.
    if (!pipeline::IsFlattenedFrom(file, output)) {
      report_.reasonKind = ReasonKind::kInTheWay;
      SetFailureReason("%s", movie::AsItWas(OutputInTheWay(output), input).c_str());
      return -1;
    }
    report_.wasThere = true;
    return 0;
  }
  ForksForToolbox forks(file);
  forks.MediaIn(platform::DirectoryName(input));
  if (const OSErr flattened = FlattenMovieForks(forks.get(), output.c_str()); flattened != noErr) {
    report_.reasonKind = ReasonKindOf(flattened);
    SetFailureReason("%s", movie::AsItWas(ToolboxReason(kNotWritten, output), input).c_str());
    return -1;
  }
  return 0;
}

// ------------------------------------------------------------------------------------------
// The routes, in the order they are tried: the first whose shape and options match converts.

// When a route is taken, beside the shape of the input.
enum class When {
  kAlways,
  kInto,  // -o
  kKeep,  // --keep
};

struct Conversion::Route {
  pipeline::Recognised::Kind shape;
  When when;
  int (Conversion::*convert)(const std::string& input, const pipeline::Recognised& found);
};

const Conversion::Route Conversion::kRoutes[] = {
    {pipeline::Recognised::Kind::kWrapped, When::kInto, &Conversion::ConvertInto},
    {pipeline::Recognised::Kind::kTwoFiles, When::kInto, &Conversion::ConvertInto},
    {pipeline::Recognised::Kind::kWrapped, When::kKeep, &Conversion::ConvertKeptWrapped},
    {pipeline::Recognised::Kind::kVolume, When::kAlways, &Conversion::ConvertVolume},
    {pipeline::Recognised::Kind::kArchive, When::kAlways, &Conversion::ConvertArchive},
    {pipeline::Recognised::Kind::kWrapped, When::kAlways, &Conversion::ConvertWrapped},
    {pipeline::Recognised::Kind::kTwoFiles, When::kAlways, &Conversion::ConvertPair},
};

int Conversion::ConvertKeptWrapped(const std::string& input, const pipeline::Recognised& found) {
  pipeline::Recognised kept = found;
  kept.inputGoesAfter = false;
  return ConvertWrapped(input, kept);
}

// The route the input takes; no movie when none takes it.
int Conversion::Convert(const std::string& input, const pipeline::Recognised& found) {
  for (const Route& route : kRoutes) {
    const bool when = route.when == When::kAlways ||
                      (route.when == When::kInto && !options_.outputFolder.empty()) ||
                      (route.when == When::kKeep && options_.keep);
    if (route.shape == found.kind && when) return (this->*route.convert)(input, found);
  }
  return NoMovie(input, found);
}

// ------------------------------------------------------------------------------------------
// --dry-run: what the input is and would become.

using movie::FourCCText;

// "2 tracks (video 'smc ', sound 'twos'), 4.00 s", or why no movie could be made of the forks;
// *facts what --json tells of it.
// What --json tells of a movie, from what the toolbox reads of it.
MovieFacts FactsOf(const MovieForksInfo& info) {
  MovieFacts facts;
  facts.tracks = info.trackCount;
  if (info.timeScale != 0) facts.duration = static_cast<double>(info.duration) / info.timeScale;
  const long told = info.trackCount < kMovieInfoMaxTracks ? info.trackCount : kMovieInfoMaxTracks;
  for (long i = 0; i < told; ++i) {
    const MovieTrackInfo& track = info.tracks[i];
    if (track.codec != 0) facts.codecs.push_back(FourCCText(track.codec));
    if (facts.frameSize.empty() && track.width != 0 && track.height != 0)
      facts.frameSize = std::to_string(track.width) + "x" + std::to_string(track.height);
  }
  return facts;
}

std::string DescribeForks(const ForksForToolbox& forks, MovieFacts* facts) {
  MovieForksInfo info{};
  if (GetMovieForksInfo(forks.get(), &info) != noErr)
    return std::string("no movie can be made: ") + ToolboxReason("the forks could not be read");
  *facts = FactsOf(info);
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
    std::snprintf(length, sizeof length, ", %.2f s", *facts->duration);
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
std::string Conversion::Shown(const std::string& path) {
  if (!options_.outputRoot.empty() && path.rfind(options_.outputRoot, 0) == 0)
    return ShownOutputPath(options_, path);
  const std::string& folder = options_.shownFolder;
  const bool absolute = !path.empty() && (platform::IsPathSeparator(path[0]) ||
                                          (path.size() > 1 && path[1] == ':'));
  return folder.empty() || absolute ? path : platform::JoinPath(folder, path);
}

// Each movie as the run takes it: written, there already (a run before wrote exactly it), or
// failed for a file of another's in the way.
void Conversion::DescribeVolume(const pipeline::Recognised& found, const std::string& shownFolder) {
  report_.volume = true;
  Say("\n  disk image: %zu movie%s, written under %s/", found.movies.size(),
              found.movies.size() == 1 ? "" : "s", shownFolder.c_str());
  // Read in the read plan's order, told in catalogue order.
  std::vector<std::string> described(found.movies.size());
  std::vector<MovieFacts> facts(found.movies.size());
  for (const std::size_t index : pipeline::ReadPlan(found.movies)) {
    ForksForToolbox forks(found.movies[index].file);
    forks.WithNeighbours(found.movies[index].neighbours);
    described[index] = DescribeForks(forks, &facts[index]);
  }
  Tally tally;
  for (std::size_t index = 0; index < found.movies.size(); ++index) {
    const pipeline::ImageMovie& movie = found.movies[index];
    MovieOutcome outcome{movie.volumePath, movie.outputPath,
                         ShownOutputPath(options_, movie.outputPath),
                         MovieOutcome::Result::kWritten, "", facts[index]};
    const char* state = "";
    if (Disk().Kind(movie.outputPath) != platform::EntryKind::kNone) {
      if (pipeline::IsFlattenedFrom(movie.file, movie.outputPath)) {
        outcome.result = MovieOutcome::Result::kThere;
        state = " (there already: kept)";
        ++tally.alreadyThere;
      } else {
        outcome.result = MovieOutcome::Result::kFailed;
        outcome.reason = OutputInTheWay(outcome.shown);
        outcome.reasonKind = ReasonKind::kInTheWay;
        outcome.output.clear();
        outcome.shown.clear();
        state = " (another file is there: not written)";
        ++tally.failed;
      }
    } else {
      ++tally.written;
    }
    Say("\n  %s: %s -> %s%s", movie.volumePath.c_str(), described[index].c_str(),
                Shown(movie.outputPath).c_str(), state);
    report_.movies.push_back(std::move(outcome));
  }
  for (const pipeline::DamagedFile& file : found.damaged) {
    Say("\n  %s: damaged, not read: %s", file.volumePath.c_str(), file.reason.c_str());
    report_.movies.push_back({file.volumePath, "", "", MovieOutcome::Result::kDamaged, file.reason, {},
                              ReasonKind::kDamaged});
    ++tally.damaged;
  }
  for (const pipeline::NotOpened& closed : found.notOpened) {
    Say("\n  %s: not opened: %s", closed.volumePath.c_str(), closed.reason.c_str());
    report_.movies.push_back({closed.volumePath, "", "", MovieOutcome::Result::kNotOpened,
                              closed.reason, {}, ReasonKind::kNotOpened});
    ++tally.notOpened;
  }
  report_.volumeTally = tally;
  report_.volumeShown = shownFolder;
  Say("\n  would remove nothing: the image is kept");
}

// The dry run's decisions are the run's, taken on the same facts: each refusal of the run's is
// a refusal here, with its reason and exit code, and what would be written and removed is told
// in the report's fields as the run tells what it did.
int Conversion::DescribeFile(const std::string& input) {
  const ConversionOptions& options = options_;
  const bool into = !options.outputFolder.empty();
  if (!NameFits(input)) return -1;
  // What an interrupted run, or --keep, left beside the input's name: told as the run takes it.
  const std::string backup = FileName(input).WithExtension("BAK").str();
  if (!into && backup != input && Disk().Exists(backup)) {
    if (!Disk().Exists(input)) {
      pipeline::Recognised found;
      found.kind = pipeline::Recognised::Kind::kTwoFiles;
      found.fork = InterruptedRunsFork(input, backup);
      report_.kind = KindOfRecognised(&found);
      auto file = TwoFilesAsOne(backup, found);
      if (!file) {
        SetFailureReason("%s", file.error().reason.c_str());
        return -1;
      }
      ForksForToolbox forks(*file);
      const std::string described = DescribeForks(forks, &report_.facts);
      report_.output = FileName(input).WithExtension("MOV").str();
      // The resource fork goes once the movie is made from it; the backup is the input's data
      // fork, whose name the movie takes.
      if (!options.keep && found.fork) report_.removed.push_back(found.fork->path);
      std::vector<std::string> removed;
      if (!options.keep) {
        removed.push_back(Shown(backup));
        if (found.fork) removed.push_back(Shown(found.fork->path));
      }
      Say("\n  the data fork an interrupted run moved aside as %s: %s\n  would write %s"
                  "\n  would remove %s",
                  Shown(backup).c_str(), described.c_str(), Shown(report_.output).c_str(),
                  Listed(removed).c_str());
      return 0;
    }
    if (IsSameFile(FileName(input).WithExtension("MOV").str(), input) &&
        (FlattenedBesideItsForks(input, backup) || AlreadyFlattenedBesideBackup(input, backup))) {
      report_.kind = InputKind::kFlatMovie;
      report_.output = input;
      Say("\n  %s is there already\n  would remove nothing", Shown(input).c_str());
      return 0;
    }
  }
  // Scratch files go where the outputs would; a folder not made yet is not made for them.
  pipeline::Options recognising = PipelineOptions("");
  if (into && Disk().Kind(options.outputFolder) == platform::EntryKind::kFolder)
    recognising.outputFolder = options.outputFolder;
  else if (into)
    recognising.plannedOutputFolder = options.outputFolder;
  // An archive is unpacked to be described in the system's temporary folder, never beside the
  // user's files, and its private folder goes again with what was recognised.
  const std::string temporary = platform::TemporaryFolder();
  if (temporary.empty()) {
    recognising.unar.clear();
    recognising.withoutUnar = "which unar unpacks when it is converted, not in a dry run";
  } else {
    recognising.unpackFolder = temporary;
  }
  auto found = pipeline::Recognise(input, recognising);
  if (!found) {
    report_.kind = KindOfRecognised(nullptr, found.error().code);
    if (options.walked && !WalkConverts(*report_.kind)) return LeaveAlone(input, nullptr);
    report_.reasonKind = ReasonKindOf(found.error().code);
    SetFailureReason("%s", found.error().reason.c_str());
    return -1;
  }
  report_.kind = KindOfRecognised(&*found);
  if (options.walked && !WalkConverts(*report_.kind)) return LeaveAlone(input, &*found);
  for (const std::string& note : found->notes) Note(note);
  switch (found->kind) {
    case pipeline::Recognised::Kind::kVolume:
      DescribeVolume(*found, Shown(found->volumeBase));
      return VolumeResult(input, *found, report_.volumeTally);
    case pipeline::Recognised::Kind::kWrapped: {
      ForksForToolbox forks(found->file);
      const bool goes = found->inputGoesAfter && !into && !options.keep;
      const std::string output = into ? OutputIn(options.outputFolder, input) : OutputFor(input, goes);
      const std::string described = DescribeForks(forks, &report_.facts);
      report_.output = output;
      const bool ontoInput = IsSameFile(output, input);
      if (!ontoInput && Disk().Exists(output)) {
        const pipeline::Proof proof = goes ? pipeline::Proof::kEveryByte : pipeline::Proof::kLayout;
        if (!pipeline::IsFlattenedFrom(found->file, output, proof)) {
          report_.reasonKind = ReasonKind::kInTheWay;
          SetFailureReason("%s", movie::AsItWas(OutputInTheWay(output), input).c_str());
          Say("\n  %s: %s\n  %s is another file's: nothing would be written",
              found->file.wrappers.c_str(), described.c_str(), Shown(output).c_str());
          return -1;
        }
        report_.wasThere = true;
      }
      // A MacBinary file of the output's name is replaced by its movie, not removed.
      if (goes && !ontoInput) report_.removed.push_back(input);
      Say("\n  %s: %s\n  would %s %s%s\n  would remove %s", found->file.wrappers.c_str(),
          described.c_str(), report_.wasThere ? "keep" : "write", Shown(output).c_str(),
          report_.wasThere ? " (there already)" : ontoInput && goes ? " (in its place)" : "",
          goes && !ontoInput ? Shown(input).c_str() : "nothing");
      return 0;
    }
    case pipeline::Recognised::Kind::kTwoFiles: {
      // A name the conversion refuses (its own backup's, one beside an older backup) is refused
      // here too, for the same reason.
      const FileName name(input);
      if (!into && !NameIsUsable(name, name.WithExtension("QTR"), name.WithExtension("BAK"),
                                 name.WithExtension("MOV"), /*resuming=*/false))
        return -1;
      auto file = TwoFilesAsOne(input, *found);
      if (!file) {
        SetFailureReason("%s", file.error().reason.c_str());
        return -1;
      }
      ForksForToolbox forks(*file);
      const std::string described = DescribeForks(forks, &report_.facts);
      // A fork the file system keeps is told as the data fork's attribute.
      const std::string forkShown =
          !found->fork ? std::string()
          : found->fork->holder == movie::shapes::FoundFork::Holder::kAttribute
              ? platform::ShownAttribute(Shown(found->fork->path), found->fork->place.attribute)
              : Shown(found->fork->path);
      const std::string where = found->fork ? "resource fork in " + forkShown
                                            : std::string("a movie in its data fork");
      Say("\n  data fork, %s: %s", where.c_str(), described.c_str());
      if (into) {
        const std::string output = OutputIn(options.outputFolder, input);
        report_.output = output;
        if (Disk().Exists(output)) {
          if (!pipeline::IsFlattenedFrom(*file, output)) {
            report_.reasonKind = ReasonKind::kInTheWay;
            SetFailureReason("%s", movie::AsItWas(OutputInTheWay(output), input).c_str());
            Say("\n  %s is another file's: nothing would be written", Shown(output).c_str());
            return -1;
          }
          report_.wasThere = true;
        }
        Say("\n  would %s %s\n  would remove nothing", report_.wasThere ? "keep" : "write",
            Shown(output).c_str());
        return 0;
      }
      const std::string output =
          options.outputName.empty()
              ? name.WithExtension("MOV").str()
              : platform::JoinPath(platform::DirectoryName(input), options.outputName);
      report_.output = output;
      std::vector<std::string> removed;
      const pipeline::ForksRead read = TwoFilesRead(input, *found);
      // The backup stays while it carries a resource fork in an attribute that does not go.
      const bool carriesFork =
          CarriesForkThatStays(input, found->fork ? &*found->fork : nullptr, read.resourceFork);
      const bool rewritten = found->fork && read.resourceFork &&
                             found->fork->holder == movie::shapes::FoundFork::Holder::kAppleDouble &&
                             found->fork->otherEntries;
      if (!options.keep) {
        if (!read.dataForkLeftOut && !carriesFork) removed.push_back(Shown(backup));
        else report_.kept.push_back(backup);
        if (found->fork && read.resourceFork) {
          removed.push_back(forkShown);
          // An attribute goes along with its data fork; a file beside it is told by name.
          if (rewritten)
            report_.rewritten.push_back(found->fork->path);
          else if (found->fork->holder != movie::shapes::FoundFork::Holder::kAttribute)
            report_.removed.push_back(found->fork->path);
        }
      }
      if (options.keep) report_.kept.push_back(backup);
      Say("\n  would move %s aside as %s and write %s\n  would remove %s%s",
                  Shown(input).c_str(), Shown(backup).c_str(), Shown(output).c_str(),
                  Listed(removed).c_str(),
                  rewritten && !options.keep
                      ? " (the AppleDouble file rewritten without its resource fork)"
                      : "");
      return 0;
    }
    case pipeline::Recognised::Kind::kArchive:
      Say("\n  %s: %s", found->reason.c_str(),
                  !options.unar.empty() ? "unar would unpack it and its movies be written under "
                                       : "unar is not on the PATH to unpack it into ");
      Say("%s/\n  would remove nothing: the archive is kept",
                  Shown(into ? platform::JoinPath(options.outputFolder, found->volumeFolder)
                             : platform::JoinPath(platform::DirectoryName(input), found->volumeFolder)).c_str());
      if (options.unar.empty()) {
        report_.reasonKind = ReasonKind::kNotOpened;
        SetFailureReason("%s", movie::AsItWas(pipeline::WithoutUnar(
                                                  *found, movie::rebuild::QuotedForShell(input)),
                                              input).c_str());
        return -1;
      }
      report_.volume = true;
      return 0;
    case pipeline::Recognised::Kind::kNothing: break;
  }
  Say("\n  %s\n  nothing would be done", found->reason.c_str());
  return NoMovie(input, *found);
}

}  // namespace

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

namespace {

// A file a walk found with no movie of its own is left alone; one whose data fork holds media
// without their movie is named, with the way to rebuild it, and counts as failed.
int Conversion::LeaveAlone(const std::string& input, const pipeline::Recognised* found) {
  if (found == nullptr || !found->orphan) {
    report_.leftAlone = true;
    return 0;
  }
  const std::string shown = Shown(input);
  auto hint = movie::rebuild::HintForOrphan(input);
  // The sibling is named as the input is, from the folder the run was started in.
  if (hint && !hint->sibling.empty()) hint->sibling = Shown(hint->sibling);
  // A wrapper's forks are both in it: none of them holds the movie.
  const char* where = found->file.wrappers.empty() ? "and no resource fork lies beside it"
                                                   : "and no movie is in its resource fork";
  report_.reasonKind = ReasonKind::kNoMovie;
  report_.failure = shown + ": no movie: the data fork holds media, but no movie atom, " + where +
                    "; " +
                    (hint ? hint->facts + "; to rebuild it: " +
                                movie::rebuild::RebuildCommand(*hint, shown)
                          : std::string("kestrune --rebuild may rebuild it"));
  return -1;
}

bool Conversion::NameFits(const std::string& input) {
  if (input.empty()) {
    report_.reasonKind = ReasonKind::kName;
    SetFailureReason("the file name is empty");
    return false;
  }
  if (!FileName(input).Fits()) {
    report_.reasonKind = ReasonKind::kName;
    SetFailureReason("the file name is too long: with its new extension it must fit in %d "
                     "bytes; this name has %d", static_cast<int>(FileName::kMaxCharacters),
                     static_cast<int>(FileName(input).WithExtension("QTR").str().size()));
    return false;
  }
  return true;
}

int Conversion::ConvertFile(const std::string& input) {
  const ConversionOptions& options = options_;
  // An input typed is one to convert from the start; one a walk found, once it is known to be.
  if (!options.walked) events_.Started();
  if (!NameFits(input)) {
    if (options.walked) events_.Started();
    return -1;
  }
  // An interrupted run moved the data fork aside and left it there: go on from it.
  const std::string backup = FileName(input).WithExtension("BAK").str();
  if (options.outputFolder.empty() && !Disk().Exists(input) && Disk().Exists(backup) &&
      backup != input) {
    pipeline::Recognised found;
    found.kind = pipeline::Recognised::Kind::kTwoFiles;
    found.fork = InterruptedRunsFork(input, backup);
    report_.kind = KindOfRecognised(&found);
    if (options.walked) events_.Started();
    Note("going on from " + backup + ", which an interrupted run left");
    return ConvertTwoFiles(input, found, /*resuming=*/true);
  }

  if (options.outputFolder.empty() && Disk().Exists(backup) && backup != input &&
      IsSameFile(FileName(input).WithExtension("MOV").str(), input) &&
      (FlattenedBesideItsForks(input, backup) || AlreadyFlattenedBesideBackup(input, backup))) {
    report_.kind = InputKind::kFlatMovie;
    return 0;
  }

  // -o: the output folder is there before the scratch files of recognising go in it.
  std::string folderProblem;
  if (!options.outputFolder.empty() &&
      !MakeFolders(options.outputRoot, options.outputFolder, &folderProblem)) {
    SetFailureReason("%s", movie::AsItWas(folderProblem, input).c_str());
    return -1;
  }
  auto found = pipeline::Recognise(input, PipelineOptions(options.outputFolder));
  if (!found) {
    report_.kind = KindOfRecognised(nullptr, found.error().code);
    if (options.walked && !WalkConverts(*report_.kind)) return LeaveAlone(input, nullptr);
    if (options.walked) events_.Started();
    report_.reasonKind = ReasonKindOf(found.error().code);
    SetFailureReason("%s", found.error().reason.c_str());
    return -1;
  }
  report_.kind = KindOfRecognised(&*found);
  if (options.walked && !WalkConverts(*report_.kind)) return LeaveAlone(input, &*found);
  if (options.walked) events_.Started();
  for (const std::string& note : found->notes) Note(note);
  return Convert(input, *found);
}


// What the movies the report names hold, read from them where the forks did not tell it.
void TellFacts(const std::string& input, ConversionReport* report) {
  for (MovieOutcome& movie : report->movies) {
    if (movie.facts.tracks || movie.output.empty() || movie.result == MovieOutcome::Result::kFailed)
      continue;
    movie.facts = FactsOfMovieFile(movie.output);
  }
  if (report->volume || report->facts.tracks) return;
  report->facts = FactsOfMovieFile(
      !report->output.empty() ? report->output : FileName(input).WithExtension("MOV").str());
}

// What a failure whose site named no kind is, from the toolbox's code it returns (-1: none).
void KindOfFailure(ConversionReport* report) {
  if (report->result == 0 || report->reasonKind != ReasonKind::kNone) return;
  report->reasonKind = ReasonKindOf(report->result);
}

ConversionReport Conversion::Run(const std::string& input) {
  report_.result = ConvertFile(input);
  if (report_.result == 0) report_.failure.clear();
  KindOfFailure(&report_);
  if (report_.result == 0 || report_.volume) TellFacts(input, &report_);
  return std::move(report_);
}

ConversionReport Conversion::Describe(const std::string& input) {
  report_.result = DescribeFile(input);
  KindOfFailure(&report_);
  if (report_.wasThere) TellFacts(input, &report_);
  return std::move(report_);
}

}  // namespace

MovieFacts FactsOfMovieFile(const std::string& path) {
  MovieFacts facts;
  auto whole = pipeline::Slices::WholeFile(path);
  if (!whole) return facts;
  const std::vector<MovieFileRange> ranges = {{0, whole->size()}};
  MovieForks forks{};
  forks.shownName = path.c_str();
  forks.dataFork = {path.c_str(), ranges.data(), 1, nullptr};
  MovieForksInfo info{};
  if (GetMovieForksInfo(&forks, &info) != noErr) return facts;
  return FactsOf(info);
}

const char* ReasonKindName(ReasonKind kind) {
  switch (kind) {
    case ReasonKind::kNone: return "";
    case ReasonKind::kNoMovie: return "no movie";
    case ReasonKind::kInTheWay: return "in the way";
    case ReasonKind::kDamaged: return "damaged";
    case ReasonKind::kNoSpace: return "no space";
    case ReasonKind::kNoMemory: return "no memory";
    case ReasonKind::kNotFound: return "not found";
    case ReasonKind::kNotOpened: return "not opened";
    case ReasonKind::kName: return "name";
    case ReasonKind::kNotWritten: return "not written";
  }
  return "";
}

ReasonKind ReasonKindOf(long code) {
  switch (code) {
    case dskFulErr: return ReasonKind::kNoSpace;
    case memFullErr: return ReasonKind::kNoMemory;
    case dupFNErr: return ReasonKind::kInTheWay;
    case fnfErr: return ReasonKind::kNotFound;
    case eofErr:
    case resNotFound:
    case mapReadErr:
    case invalidMovie:
    case invalidSampleTable:
    case invalidDataRef:
    case couldNotResolveDataRef: return ReasonKind::kDamaged;
    case noMovieFound: return ReasonKind::kNoMovie;
    default: return ReasonKind::kNotWritten;
  }
}

ConversionReport ConvertInput(const std::string& name, const ConversionOptions& options,
                              ConversionEvents& events) {
  return Conversion(options, events).Run(name);
}

ConversionReport DescribeInput(const std::string& name, const ConversionOptions& options,
                               ConversionEvents& events) {
  return Conversion(options, events).Describe(name);
}

namespace {

// The classic program's conversion tells nothing as it goes: its caller prints the one line.
class Untold final : public ConversionEvents {
 public:
  void Note(const std::string&) override {}
  void MovieDone(const MovieOutcome&) override {}
  void VolumeDone(const Tally&, const std::string&) override {}
};

}  // namespace

int ConvertMovieFile(const char* name) {
  Untold events;
  ConversionOptions options;
  options.unar = pipeline::FindUnar().value_or("");
  return ConvertInput(name != nullptr ? name : "", options, events).result;
}
