// main's work: banner, usage texts, starting and stopping the movie toolbox, and the run over the
// inputs: one input converted with today's messages, or several inputs and folders converted one
// after the other (or in worker processes) with a line break after each input's messages and a
// summary at the end. Standard output carries the messages users and scripts know (or, with
// --json, one JSON object per input or movie); the reason for a failure and the progress bar go
// to standard error.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <optional>
#include <string>
#include <vector>

#include "convert.h"
#include "archives.h"
#include "disk.h"
#include "driver.h"
#include "file_names.h"
#include "fork_places.h"
#include "hint.h"
#include "json_report.h"
#include "movies.h"
#include "options.h"
#include "pipeline.h"
#include "process.h"
#include "reasons.h"
#include "rebuild.h"
#include "run.h"
#include "walk.h"

namespace {

constexpr int ProgressBarWidth = 30;
constexpr std::size_t kFoundPathSize = 4096;

platform::Disk& Disk() { return platform::CurrentDisk(); }

bool IsTerminal(FILE* stream) { return Disk().IsTerminal(stream); }

// What the progress bar last drew, so that it redraws only when the percentage changes and
// can be wiped again.
struct ProgressBar {
  int shownPercent = -1;
  std::size_t drawnLength = 0;
};

// Writes the text and moves the cursor back to where it started, so that the bar sits after
// "Handling file clip.bin." without changing what that line reads once it is wiped.
void DrawInPlace(ProgressBar* bar, const char* text) {
  std::fputs(text, stderr);
  bar->drawnLength = std::strlen(text);
  for (std::size_t i = 0; i < bar->drawnLength; ++i) std::fputc('\b', stderr);
  std::fflush(stderr);
}

void ShowProgress(uint64_t done, uint64_t total, void* context) {
  auto* bar = static_cast<ProgressBar*>(context);
  const int percent = total == 0 ? 100 : static_cast<int>((done > total ? total : done) * 100 / total);
  if (percent == bar->shownPercent) return;
  bar->shownPercent = percent;
  char text[ProgressBarWidth + 16];
  const std::string filled(static_cast<std::size_t>(percent * ProgressBarWidth / 100), '#');
  std::snprintf(text, sizeof text, " [%-*s] %3d%%", ProgressBarWidth, filled.c_str(), percent);
  DrawInPlace(bar, text);
}

void WipeProgress(ProgressBar* bar) {
  if (bar->drawnLength == 0) return;
  char blanks[ProgressBarWidth + 16];
  std::memset(blanks, ' ', bar->drawnLength);
  blanks[bar->drawnLength] = '\0';
  DrawInPlace(bar, blanks);
  bar->drawnLength = 0;
}

void PrintBanner() {
  std::printf("\n\nKestrune - Converter for Macintosh QuickTime files\n");
  std::printf("Flattens two-fork Macintosh movies into one self-contained file.\n");
}

// One line on standard error. When standard output's last message has no line break (a single
// input's), the reason starts on a line of its own on a terminal.
void ReportReason(const std::string& reason, bool lineOpen) {
  std::fflush(stdout);
  const char* lead = lineOpen && IsTerminal(stdout) && IsTerminal(stderr) ? "\n" : "";
  std::fprintf(stderr, "%skestrune: %s\n", lead, reason.c_str());
}

// What one input's conversion tells as it goes, printed: its notes on standard error; in the
// plain messages, a disk image's line for each movie and its summary.
class InputPrinter final : public ConversionEvents {
 public:
  explicit InputPrinter(bool lines) : lines_(lines) {}
  void Note(const std::string& text) override { ReportReason(text, true); }
  void MovieDone(const MovieOutcome& movie) override {
    if (!lines_) return;
    const char* onVolume = movie.onVolume.c_str();
    switch (movie.result) {
      case MovieOutcome::Result::kWritten:
        std::printf("\n  %s -> %s", onVolume, movie.shown.c_str());
        break;
      case MovieOutcome::Result::kThere:
        std::printf("\n  %s: %s is there already and is kept", onVolume, movie.shown.c_str());
        break;
      case MovieOutcome::Result::kFailed:
        std::printf("\n  %s: %s", onVolume, movie.reason.c_str());
        break;
      case MovieOutcome::Result::kDamaged:
        std::printf("\n  %s: damaged, not read: %s", onVolume, movie.reason.c_str());
        break;
      case MovieOutcome::Result::kNotOpened:
        std::printf("\n  %s: not opened: %s", onVolume, movie.reason.c_str());
        break;
    }
    std::fflush(stdout);
  }
  void VolumeDone(const Tally& tally, const std::string& folderShown) override {
    if (lines_) std::printf("\n%s\n", SummaryLine(tally, folderShown).c_str());
  }

 private:
  bool lines_;
};

ConversionReport ConvertWithProgress(const std::string& name, const ConversionOptions& options,
                                     bool mayShowProgress, ConversionEvents& events) {
  ProgressBar bar;
  const bool showProgress = mayShowProgress && IsTerminal(stderr);
  if (showProgress) SetMoviesProgressProc(ShowProgress, &bar);
  ConversionReport report = ConvertInput(name, options, events);
  if (showProgress) {
    SetMoviesProgressProc(nullptr, nullptr);
    WipeProgress(&bar);
  }
  return report;
}

std::string Beside(const std::string& folder, const std::string& name) {
  return folder.empty() || name.empty() ? name : platform::JoinPath(folder, name);
}


// "wrote clip.mov; removed clip.bin", for a person to know what became of their files.
std::string WhatWasDone(const ConversionReport& conversion, const Work& work) {
  const std::string output = !conversion.output.empty()
                                 ? conversion.output
                                 : pipeline::FileName(work.name).WithExtension("MOV").str();
  std::string text = "wrote " + output;
  const auto list = [&](const char* verb, const std::vector<std::string>& files) {
    for (std::size_t i = 0; i < files.size(); ++i)
      text += (i == 0 ? std::string("; ") + verb + " " : std::string(", ")) + files[i];
  };
  list("removed", conversion.removed);
  list("rewrote without its resource fork", conversion.rewritten);
  return text;
}

void PrintJson(const MovieReport& report) { std::printf("%s\n", JsonLine(report).c_str()); }

// The flattened movie's tracks and length, for --json.
void TellMovie(const std::string& output, MovieReport* report) {
  auto whole = pipeline::Slices::WholeFile(output);
  if (!whole) return;
  const std::vector<MovieFileRange> ranges = {{0, whole->size()}};
  MovieForks forks{};
  forks.shownName = output.c_str();
  forks.dataFork = {output.c_str(), ranges.data(), 1, nullptr};
  MovieForksInfo info{};
  if (GetMovieForksInfo(&forks, &info) != noErr) return;
  report->tracks = info.trackCount;
  if (info.timeScale != 0) report->duration = static_cast<double>(info.duration) / info.timeScale;
}

// What the conversion of the input is to do differently, with the folder its output goes in.
ConversionOptions OptionsFor(const Work& work, const RunFlags& flags) {
  ConversionOptions options;
  options.keep = flags.keep;
  options.outputName = work.outputName;
  options.claimedFolders = work.claimedFolders;
  options.encoding = flags.encoding;
  options.unar = flags.unar;
  options.foundByWalk = work.found;
  if (flags.outputRoot.empty()) return options;
  options.outputRoot = flags.outputRoot;
  options.outputShown = flags.outputShown;
  options.outputFolder = work.below.empty() ? flags.outputRoot
                                            : platform::JoinPath(flags.outputRoot, work.below);
  return options;
}

// The counts and JSON objects of a disk image's or an archive's movies, as its conversion tells
// them.
Tally AccountImage(const Work& work, const ConversionReport& conversion, const RunFlags& flags) {
  Tally tally;
  using Told = MovieOutcome::Result;
  for (const MovieOutcome& movie : conversion.movies) {
    if (movie.result == Told::kDamaged) {
      ++tally.damaged;
      continue;
    }
    if (movie.result == Told::kNotOpened) {
      ++tally.notOpened;
      if (flags.json) {
        MovieReport report;
        report.input = work.shown;
        report.movie = movie.onVolume;
        report.shape = InputKindName(InputKind::kDiskImage);
        report.result = "not opened";
        report.reason = movie.reason;
        PrintJson(report);
      }
      continue;
    }
    MovieReport report;
    report.input = work.shown;
    report.movie = movie.onVolume;
    report.shape = InputKindName(InputKind::kDiskImage);
    switch (movie.result) {
      case Told::kThere:
        ++tally.alreadyThere;
        report.result = "already there";
        break;
      case Told::kWritten:
        ++tally.written;
        report.result = "written";
        break;
      case Told::kFailed:
      case Told::kDamaged:
      case Told::kNotOpened:
        ++tally.failed;
        report.result = "failed";
        report.reason = movie.reason;
        break;
    }
    if (movie.result != Told::kFailed) {
      report.output = flags.outputRoot.empty() ? Beside(work.folder, movie.output)
                                               : ShownOutputPath(OptionsFor(work, flags), movie.output);
      if (flags.json) TellMovie(movie.output, &report);
    }
    if (flags.json) PrintJson(report);
  }
  return tally;
}

std::string NotEntered(const std::string& folder) {
  return folder + ": the folder could not be entered";
}

// Runs in the folder of a file found by a walk, and goes back where it was.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) {
    if (folder.empty()) return;
    previous_ = platform::CurrentFolder();
    if (previous_ && platform::ChangeFolder(folder).ok()) return;
    previous_.reset();
    failed_ = true;
  }
  ~InFolder() {
    if (previous_) (void)platform::ChangeFolder(*previous_);
  }
  bool failed() const { return failed_; }

 private:
  std::optional<std::string> previous_;
  bool failed_ = false;
};

}  // namespace

bool StartToolbox(std::string* reason) {
  const OSErr layerStarted = InitializeQTML(0);
  const OSErr toolboxStarted = EnterMovies();
  if (layerStarted == noErr && toolboxStarted == noErr) return true;
  const char* said = GetMoviesErrorReason();
  *reason = said != nullptr && said[0] != '\0' ? said : "the movie toolbox did not start";
  return false;
}

void StopToolbox() {
  ExitMovies();
  TerminateQTML();
}

std::string FailureLine(const std::string& shown) { return "Error handling file " + shown + "."; }

bool NeedsConverting(const Work& work) {
  return !work.found || (work.kind && WalkConverts(*work.kind) && !work.converted);
}

Block AccountWithoutConverting(const Work& work, const RunFlags& flags) {
  Block block;
  MovieReport report;
  report.input = work.shown;
  report.shape = InputKindName(work.kind.value_or(InputKind::kOther));
  if (work.kind == InputKind::kOrphan) {
    const auto hint = movie::rebuild::HintForOrphan(Beside(work.folder, work.name));
    report.result = "failed";
    report.reason = work.shown + ": no movie: the data fork holds media, but no movie atom, and no "
                    "resource fork lies beside it; " +
                    (hint ? hint->facts + "; to rebuild it: " +
                                movie::rebuild::RebuildCommand(*hint, work.shown)
                          : std::string("kestrune --rebuild may rebuild it"));
    block.tally.failed = 1;
    if (!flags.json) block.out = FailureLine(work.shown) + "\n";
    block.err = "kestrune: " + report.reason + "\n";
  } else if (work.converted) {
    report.result = "already there";
    report.output = pipeline::FileName(work.shown).WithExtension("MOV").str();
    block.tally.alreadyThere = 1;
  } else {
    report.result = "left alone";
    block.tally.leftAlone = 1;
  }
  if (flags.dryRun && !flags.quiet && block.tally.failed == 0)
    block.out = work.shown + ": " + report.shape + "; " + report.result + "\n";
  if (flags.json) block.out = JsonLine(report) + "\n";
  return block;
}

namespace {

// --dry-run: what the input is and would become, and nothing written.
Tally DescribeInProcess(const Work& work, const RunFlags& flags) {
  const InFolder inFolder(work.folder);
  Tally tally;
  std::string reason;
  if (inFolder.failed()) {
    reason = NotEntered(work.folder);
  } else {
    if (!flags.quiet) std::printf("%s:", work.shown.c_str());
    ConversionOptions options = OptionsFor(work, flags);
    options.shownFolder = work.folder;
    InputPrinter printer(/*lines=*/false);
    const ConversionReport described = DescribeInput(work.name, options, printer);
    if (described.result != 0) reason = described.failure;
    if (!flags.quiet)
      std::printf("%s%s\n", described.description.c_str(),
                  described.result != 0 ? " cannot be read" : "");
  }
  if (reason.empty()) return tally;
  std::fflush(stdout);
  if (flags.quiet) std::printf("%s\n", FailureLine(work.shown).c_str());
  ReportReason(reason, false);
  tally.failed = 1;
  return tally;
}

}  // namespace

Tally ConvertInProcess(const Work& work, const RunFlags& flags) {
  if (flags.dryRun) return DescribeInProcess(work, flags);
  const bool plain = !flags.quiet && !flags.json;
  const InFolder inFolder(work.folder);
  const ConversionOptions options = OptionsFor(work, flags);
  std::string folderProblem;
  const bool folderMade = options.outputRoot.empty() || inFolder.failed() ||
                          MakeConversionFolder(options, &folderProblem);
  MovieReport report;
  report.input = work.shown;
  std::optional<InputKind> kind = work.kind;
  if (!kind && flags.json && !inFolder.failed() && folderMade)
    kind = ClassifyForWalk(work.name, options.outputFolder);
  report.shape = kind ? InputKindName(*kind) : "";

  if (plain) std::printf("Handling file %s.", work.shown.c_str());
  std::fflush(stdout);
  ConversionReport conversion;
  conversion.result = -1;
  if (inFolder.failed()) {
    conversion.failure = NotEntered(work.folder);
  } else if (!folderMade) {
    conversion.failure = movie::AsItWas(folderProblem, work.shown);
  } else {
    // A disk image's lines for each movie are the plain messages' only.
    InputPrinter printer(plain);
    conversion = ConvertWithProgress(work.name, options, !flags.quiet, printer);
  }
  const int result = conversion.result;
  const std::string& reason = conversion.failure;
  if (result != 0) {
    if (plain) std::printf("%s", FailureLine(work.shown).c_str());
    // With --json, standard output holds the JSON objects alone, -q or not.
    if (flags.quiet && !flags.json) std::printf("%s\n", FailureLine(work.shown).c_str());
  }
  // A disk image's own summary ends its line.
  const bool image = conversion.volume && (flags.several || !plain);
  if (plain && flags.several && !(image && result == 0)) std::printf("\n");
  if (result != 0) ReportReason(reason, plain && !flags.several);
  // One input: what became of the user's files, said in plain words.
  if (result == 0 && plain && !flags.several && !conversion.volume && !conversion.wasThere)
    ReportReason(WhatWasDone(conversion, work), true);

  if (image) {
    Tally tally = AccountImage(work, conversion, flags);
    if (result != 0 && tally.failed == 0) tally.failed = 1;
    return tally;
  }
  Tally tally;
  const bool wasThere = result == 0 && conversion.wasThere;
  if (result == 0 && conversion.leftAlone) {
    ++tally.leftAlone;
    if (flags.json) {
      report.result = "left alone";
      PrintJson(report);
    }
    return tally;
  }
  if (wasThere) {
    ++tally.alreadyThere;
  } else if (result == 0) {
    ++tally.written;
  } else {
    ++tally.failed;
  }
  if (flags.json) {
    report.result = wasThere ? "already there" : result == 0 ? "written" : "failed";
    report.reason = reason;
    if (result == 0) {
      // The conversion tells where its output went; a movie there already has the input's name.
      const std::string output = !conversion.output.empty()
                                     ? conversion.output
                                     : pipeline::FileName(work.name).WithExtension("MOV").str();
      TellMovie(output, &report);
      report.output = options.outputRoot.empty() ? Beside(work.folder, output)
                                                 : ShownOutputPath(options, output);
    }
    for (const std::string& file : conversion.removed)
      report.filesRemoved.push_back(Beside(work.folder, file));
    PrintJson(report);
  }
  return tally;
}

namespace {

// The folder of a file found in the typed folder, below it: "deep" for clips/deep/b.mov.
std::string FolderBelow(const std::string& typed, const std::string& path) {
  std::string rest = path.substr(std::min(typed.size(), path.size()));
  while (!rest.empty() && platform::IsPathSeparator(rest.front())) rest.erase(0, 1);
  return platform::DirectoryName(rest);
}

// -o: the folder named, absolute, so that files found in folders (converted from their own
// folder) write under it too. It and the folders above it are made, unless nothing is written.
std::optional<std::string> OutputRoot(const std::string& named, bool make, std::string* reason) {
  std::optional<std::string> current = platform::CurrentFolder();
  const bool absolute = platform::IsPathSeparator(named[0]) || (named.size() > 1 && named[1] == ':');
  std::string root = absolute || !current ? named : platform::JoinPath(*current, named);
  if (make) {
    std::vector<std::string> missing;
    for (std::string at = root; Disk().Kind(at) == platform::EntryKind::kNone; at = platform::DirectoryName(at)) {
      missing.push_back(at);
      if (platform::DirectoryName(at) == at || platform::DirectoryName(at).empty()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      const platform::IoStatus made = Disk().MakeFolder(*it);
      if (!made.ok() && made.code != platform::Errc::kExists) {
        *reason = *it + ": the folder cannot be made (" + platform::Describe(made) + ")";
        return std::nullopt;
      }
    }
  }
  if (Disk().TargetKind(root) == platform::EntryKind::kFolder) {
    if (auto canonical = Disk().CanonicalPath(root)) return *canonical;
  } else if (make || Disk().Kind(root) != platform::EntryKind::kNone) {
    *reason = named + ": not a folder";
    return std::nullopt;
  }
  return root;
}

// The inputs of the run, folders walked; a folder that cannot be walked counts as failed.
void GatherInputs(const std::vector<std::string>& typed, std::vector<Work>* inputs, Tally* tally,
                  const RunFlags& flags) {
  for (const std::string& name : typed) {
    if (Disk().TargetKind(name) != platform::EntryKind::kFolder) {
      Work work;
      work.shown = name;
      work.name = name;
      inputs->push_back(std::move(work));
      continue;
    }
    // Under -o nothing is decoded beside the inputs: only in the output folder, once it is there.
    const bool rootThere = !flags.outputRoot.empty() &&
                           Disk().Kind(flags.outputRoot) == platform::EntryKind::kFolder;
    const WalkListing listing = WalkFolder(name, rootThere ? flags.outputRoot : "");
    if (!listing.status.ok()) {
      if (!flags.json) std::printf("Error handling folder %s.\n", name.c_str());
      ReportReason(listing.failedFolder + ": the folder could not be listed: " +
                       platform::Describe(listing.status),
                   false);
      ++tally->failed;
      continue;
    }
    for (const FoundInput& found : listing.found) {
      Work work;
      work.below = FolderBelow(name, found.path);
      work.shown = found.path;
      work.folder = found.folder;
      work.name = found.name;
      work.kind = found.kind;
      work.found = true;
      // Under -o an archive's movie is looked for under the output folder, by its conversion.
      work.converted = found.converted && flags.outputRoot.empty();
      inputs->push_back(std::move(work));
    }
  }
}

int RunConversions(const CommandLine& line, const std::string& program) {
  RunFlags flags;
  flags.quiet = line.quiet;
  flags.json = line.json;
  const bool oneFile = line.inputs.size() == 1 &&
                       Disk().TargetKind(line.inputs[0]) != platform::EntryKind::kFolder;
  flags.several = !oneFile;
  flags.keep = line.keep;
  flags.dryRun = line.dryRun;
  flags.encoding = line.encoding;
  flags.unar = pipeline::FindUnar().value_or("");
  if (!line.outputFolder.empty()) {
    std::string problem;
    auto root = OutputRoot(line.outputFolder, !line.dryRun, &problem);
    if (!root) {
      ReportReason(problem, false);
      return ExitUsageOrStart;
    }
    flags.outputRoot = *root;
    flags.outputShown = line.outputFolder;
  }

  std::string reason;
  if (!StartToolbox(&reason)) {
    if (!flags.json) {
      std::printf("Error in the initialization");
      std::printf("QuickTime should be version 3 or later.");
    }
    ReportReason(reason, !flags.json);
    return ExitUsageOrStart;
  }
  Tally tally;
  std::vector<Work> inputs;
  GatherInputs(line.inputs, &inputs, &tally, flags);
  DropRepeatedInputs(&inputs);
  AssignOutputNames(&inputs, flags);
  if (line.jobs > 1 && inputs.size() > 1) {
    tally += ConvertInWorkers(inputs, flags, line.jobs, program);
  } else {
    for (const Work& work : inputs) {
      if (NeedsConverting(work)) {
        tally += ConvertInProcess(work, flags);
        continue;
      }
      const Block block = AccountWithoutConverting(work, flags);
      std::fputs(block.out.c_str(), stdout);
      std::fflush(stdout);
      std::fputs(block.err.c_str(), stderr);
      tally += block.tally;
    }
  }
  StopToolbox();
  if (flags.dryRun) {
    if (flags.several || flags.quiet) std::printf("nothing written (a dry run)%s\n",
                    tally.failed == 0 ? "" : (", " + std::to_string(tally.failed) + " failed").c_str());
  } else if ((flags.several || flags.quiet) && !flags.json) {
    std::printf("%s\n", SummaryLine(tally, "").c_str());
  }
  std::fflush(stdout);
  return tally.failed == 0 ? ExitSuccess : ExitConversionFailed;
}

}  // namespace

int RunKestrune(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const char* invocation = argc > 0 && argv[0] != nullptr ? argv[0] : "kestrune";
  if (!arguments.empty() && arguments[0] == kWorkerOption)
    return RunWorker(std::vector<std::string>(arguments.begin() + 1, arguments.end()));

  if (!arguments.empty() && arguments[0] == "--rebuild") {
    PrintBanner();
    return RunRebuild(argc, argv);
  }
  const CommandLine line = ParseCommandLine(arguments);
  if (line.action == CommandLine::Action::kVersion) {
    std::printf("kestrune %s\n", KestruneVersion());
    return ExitSuccess;
  }
  if (!line.quiet && !line.json) PrintBanner();
  switch (line.action) {
    case CommandLine::Action::kShortUsage:
      PrintShortUsage(invocation);
      return ExitUsageOrStart;
    case CommandLine::Action::kHelp:
      PrintHelp(invocation);
      return ExitSuccess;
    case CommandLine::Action::kMistake:
      if (line.withUsage) PrintHelp(invocation);
      std::fflush(stdout);
      std::fprintf(stderr, "kestrune: %s\n", line.problem.c_str());
      return ExitUsageOrStart;
    case CommandLine::Action::kVersion:
    case CommandLine::Action::kConvert:
      break;
  }
  return RunConversions(line, platform::ProgramPath(invocation));
}
