// The printer: the one place that says what became of the inputs. What a conversion tells as it
// goes (its events) and what it returns (its report) are printed here, in the plain messages,
// under -q, or as JSON objects, into a Sink: standard output and standard error themselves, or a
// block kept to be printed in the order of the inputs (a worker's, told to the parent as JSON).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "convert.h"
#include "disk.h"
#include "file_names.h"
#include "json_report.h"
#include "movies.h"
#include "options.h"
#include "printer.h"
#include "process.h"
#include "reasons.h"

namespace {

platform::Disk& Disk() { return platform::CurrentDisk(); }

bool IsTerminal(FILE* stream) { return Disk().IsTerminal(stream); }

constexpr int ProgressBarWidth = 30;

// What the progress bar last drew, so that it redraws only when the percentage changes and
// can be wiped again; in a run of many inputs, led by where the run stands ("file 3 of 12").
struct ProgressBar {
  std::string label;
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
  char text[ProgressBarWidth + 64];
  const std::string filled(static_cast<std::size_t>(percent * ProgressBarWidth / 100), '#');
  if (bar->label.empty()) {
    std::snprintf(text, sizeof text, " [%-*s] %3d%%", ProgressBarWidth, filled.c_str(), percent);
  } else {
    std::snprintf(text, sizeof text, " %s, %.1f of %.1f MB [%-*s] %3d%%", bar->label.c_str(),
                  static_cast<double>(done) / 1e6, static_cast<double>(total) / 1e6,
                  ProgressBarWidth, filled.c_str(), percent);
  }
  DrawInPlace(bar, text);
}

void WipeProgress(ProgressBar* bar) {
  if (bar->drawnLength == 0) return;
  DrawInPlace(bar, std::string(bar->drawnLength, ' ').c_str());
  bar->drawnLength = 0;
}

// The events passed on, and once the input's line is begun, where the run stands drawn after it.
class WhereTheRunStands final : public ConversionEvents {
 public:
  WhereTheRunStands(ConversionEvents& events, ProgressBar* bar) : events_(events), bar_(bar) {}
  void Note(const std::string& text) override { events_.Note(text); }
  void Started() override {
    events_.Started();
    if (bar_ != nullptr && !bar_->label.empty()) DrawInPlace(bar_, (" " + bar_->label).c_str());
  }
  void MovieDone(const MovieOutcome& movie) override { events_.MovieDone(movie); }
  void VolumeDone(const Tally& tally, const std::string& folderShown) override {
    events_.VolumeDone(tally, folderShown);
  }

 private:
  ConversionEvents& events_;
  ProgressBar* bar_;
};

// A name of the input's folder as the run was given it (the folder joined to it).
std::string InWorkFolder(const std::string& folder, const std::string& name) {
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

// A result as --json gives it; a dry run's says what would become of it.
std::string ResultName(MovieOutcome::Result result, bool dryRun) {
  using Told = MovieOutcome::Result;
  switch (result) {
    case Told::kWritten: return dryRun ? "would write" : "written";
    case Told::kThere: return dryRun ? "would keep" : "already there";
    case Told::kFailed:
    case Told::kDamaged: return dryRun ? "would fail" : "failed";
    case Told::kNotOpened: return "not opened";
  }
  return "failed";
}

// The counts and JSON objects of a disk image's or an archive's movies, as its conversion tells
// them.
Tally AccountImage(Sink& sink, const Work& work, const ConversionReport& conversion,
                   const RunFlags& flags) {
  Tally tally;
  using Told = MovieOutcome::Result;
  for (const MovieOutcome& movie : conversion.movies) {
    if (movie.result == Told::kDamaged) {
      ++tally.damaged;
      continue;
    }
    MovieReport report;
    report.input = work.shown;
    report.movie = movie.onVolume;
    report.shape = InputKindName(InputKind::kDiskImage);
    report.result = ResultName(movie.result, flags.dryRun);
    // A container in it that cannot be opened is named, and counted apart: not a failure.
    if (movie.result == Told::kNotOpened) {
      ++tally.notOpened;
      report.reason = movie.reason;
      report.reasonKind = ReasonKindName(movie.reasonKind);
      if (flags.json) sink.Out(JsonLine(report) + "\n");
      continue;
    }
    switch (movie.result) {
      case Told::kThere: ++tally.alreadyThere; break;
      case Told::kWritten: ++tally.written; break;
      case Told::kNotOpened:
      case Told::kFailed:
      case Told::kDamaged:
        ++tally.failed;
        report.reason = movie.reason;
        report.reasonKind = ReasonKindName(movie.reasonKind);
        break;
    }
    if (movie.result != Told::kFailed) {
      report.output = flags.outputRoot.empty() ? InWorkFolder(work.folder, movie.output)
                                               : ShownOutputPath(OptionsFor(work, flags), movie.output);
      report.tracks = movie.facts.tracks;
      report.duration = movie.facts.duration;
      report.codecs = movie.facts.codecs;
      report.frameSize = movie.facts.frameSize;
    }
    if (flags.json) sink.Out(JsonLine(report) + "\n");
  }
  return tally;
}

// The JSON object of one input that is no image: what became of it, or in a dry run what would.
void PrintInputJson(Sink& sink, const Work& work, const ConversionReport& conversion,
                    const RunFlags& flags) {
  const ConversionOptions options = OptionsFor(work, flags);
  MovieReport report;
  report.input = work.shown;
  report.shape = conversion.kind ? InputKindName(*conversion.kind) : "";
  const int result = conversion.result;
  report.result = ResultName(result != 0 ? MovieOutcome::Result::kFailed
                             : conversion.wasThere ? MovieOutcome::Result::kThere
                                                   : MovieOutcome::Result::kWritten,
                             flags.dryRun);
  if (conversion.leftAlone) report.result = "left alone";
  report.reason = conversion.failure;
  if (result != 0) report.reasonKind = ReasonKindName(conversion.reasonKind);
  if (result == 0 && !conversion.leftAlone) {
    // The conversion tells where its output went; a movie there already has the input's name.
    const std::string output = !conversion.output.empty()
                                   ? conversion.output
                                   : pipeline::FileName(work.name).WithExtension("MOV").str();
    report.tracks = conversion.facts.tracks;
    report.duration = conversion.facts.duration;
    report.codecs = conversion.facts.codecs;
    report.frameSize = conversion.facts.frameSize;
    report.output = options.outputRoot.empty() ? InWorkFolder(work.folder, output)
                                               : ShownOutputPath(options, output);
  }
  for (const std::string& file : conversion.removed)
    report.filesRemoved.push_back(InWorkFolder(work.folder, file));
  for (const std::string& file : conversion.kept)
    report.filesKept.push_back(InWorkFolder(work.folder, file));
  sink.Out(JsonLine(report) + "\n");
}

std::string NotEntered(const std::string& folder) {
  return folder + ": the folder could not be entered";
}

// Runs in the folder of a file found by a walk, and goes back where it was.
class InTheFolder {
 public:
  explicit InTheFolder(const std::string& folder) {
    if (folder.empty()) return;
    previous_ = platform::CurrentFolder();
    if (previous_ && platform::ChangeFolder(folder).ok()) return;
    previous_.reset();
    failed_ = true;
  }
  ~InTheFolder() {
    if (previous_) (void)platform::ChangeFolder(*previous_);
  }
  bool failed() const { return failed_; }

 private:
  std::optional<std::string> previous_;
  bool failed_ = false;
};

// --dry-run: what the input is and would become. Its counts and JSON objects are the run's,
// told as what would be.
Tally PrintDescription(Sink& sink, const Work& work, const RunFlags& flags,
                       const ConversionReport& described) {
  const bool plain = !flags.quiet && !flags.json;
  const char* kind = InputKindName(described.kind.value_or(InputKind::kOther));
  if (plain && described.leftAlone)
    sink.Out(work.shown + ": " + kind + "; left alone\n");
  else if (plain && described.description.empty())
    sink.Out(work.shown + ": " + kind + "; would fail\n");
  else if (plain)
    sink.Out(work.shown + ":" + described.description + "\n");
  Tally tally;
  if (described.leftAlone) {
    tally.leftAlone = 1;
  } else if (described.volume) {
    tally = AccountImage(sink, work, described, flags);
    if (described.result != 0 && tally.failed == 0) tally.failed = 1;
  } else if (described.result != 0) {
    tally.failed = 1;
  } else if (described.wasThere) {
    tally.alreadyThere = 1;
  } else {
    tally.written = 1;
  }
  if (flags.json && !described.volume) PrintInputJson(sink, work, described, flags);
  if (described.result == 0) return tally;
  if (flags.quiet && !flags.json) sink.Out(work.shown + ": would fail\n");
  sink.Reason(described.failure, false);
  return tally;
}

}  // namespace

void Sink::Out(const std::string& text) {
  if (block_ != nullptr) {
    block_->out += text;
    return;
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void Sink::Err(const std::string& text) {
  if (block_ != nullptr) {
    block_->err += text;
    return;
  }
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void Sink::Reason(const std::string& reason, bool lineOpen) {
  const bool terminals = block_ == nullptr && IsTerminal(stdout) && IsTerminal(stderr);
  Err(std::string(lineOpen && terminals ? "\n" : "") + "kestrune: " + reason + "\n");
}

void ReportReason(const std::string& reason, bool lineOpen) {
  Sink streams;
  streams.Reason(reason, lineOpen);
}

std::string FailureLine(const std::string& shown) { return "Error handling file " + shown + "."; }

ConversionOptions OptionsFor(const Work& work, const RunFlags& flags) {
  ConversionOptions options;
  options.keep = flags.keep;
  options.outputName = work.outputName;
  options.claimedFolders = work.claimedFolders;
  options.encoding = flags.encoding;
  options.unar = flags.unar;
  options.walked = work.found;
  options.shownFolder = work.folder;
  if (flags.outputRoot.empty()) return options;
  options.outputRoot = flags.outputRoot;
  options.outputShown = flags.outputShown;
  options.outputFolder = work.below.empty() ? flags.outputRoot
                                            : platform::JoinPath(flags.outputRoot, work.below);
  return options;
}

InputPrinter::InputPrinter(Sink& sink, const Work& work, const RunFlags& flags)
    : sink_(sink), shown_(work.shown), lines_(!flags.quiet && !flags.json && !flags.dryRun) {}

void InputPrinter::Note(const std::string& text) { sink_.Reason(text, true); }

void InputPrinter::Started() {
  if (lines_) sink_.Out("Handling file " + shown_ + ".");
}

void InputPrinter::MovieDone(const MovieOutcome& movie) {
  if (!lines_) return;
  switch (movie.result) {
    case MovieOutcome::Result::kWritten:
      sink_.Out("\n  " + movie.onVolume + " -> " + movie.shown);
      break;
    case MovieOutcome::Result::kThere:
      sink_.Out("\n  " + movie.onVolume + ": " + movie.shown + " is there already and is kept");
      break;
    case MovieOutcome::Result::kFailed:
      sink_.Out("\n  " + movie.onVolume + ": " + movie.reason);
      break;
    case MovieOutcome::Result::kDamaged:
      sink_.Out("\n  " + movie.onVolume + ": damaged, not read: " + movie.reason);
      break;
    case MovieOutcome::Result::kNotOpened:
      sink_.Out("\n  " + movie.onVolume + ": not opened: " + movie.reason);
      break;
  }
}

void InputPrinter::VolumeDone(const Tally& tally, const std::string& folderShown) {
  if (lines_) sink_.Out("\n" + SummaryLine(tally, folderShown) + "\n");
}

ConversionReport RunInput(const Work& work, const RunFlags& flags, ConversionEvents& events,
                          bool mayShowProgress) {
  const InTheFolder inFolder(work.folder);
  const ConversionOptions options = OptionsFor(work, flags);
  ConversionReport report;
  report.result = -1;
  if (inFolder.failed()) {
    if (!flags.dryRun) events.Started();
    report.failure = NotEntered(work.folder);
    return report;
  }
  if (flags.dryRun) return DescribeInput(work.name, options, events);
  std::string folderProblem;
  if (!options.outputRoot.empty() && !MakeConversionFolder(options, &folderProblem)) {
    events.Started();
    report.failure = movie::AsItWas(folderProblem, work.shown);
    return report;
  }
  ProgressBar bar;
  const bool showProgress = mayShowProgress && !flags.quiet && IsTerminal(stderr);
  if (showProgress && flags.count > 1)
    bar.label = "file " + std::to_string(flags.position) + " of " + std::to_string(flags.count);
  if (showProgress) SetMoviesProgressProc(ShowProgress, &bar);
  WhereTheRunStands told(events, showProgress ? &bar : nullptr);
  report = ConvertInput(work.name, options, told);
  if (showProgress) {
    SetMoviesProgressProc(nullptr, nullptr);
    WipeProgress(&bar);
  }
  return report;
}

Tally PrintOutcome(Sink& sink, const Work& work, const RunFlags& flags,
                   const ConversionReport& conversion) {
  if (flags.dryRun) return PrintDescription(sink, work, flags, conversion);
  const bool plain = !flags.quiet && !flags.json;
  if (conversion.leftAlone) {
    if (flags.json) PrintInputJson(sink, work, conversion, flags);
    Tally tally;
    tally.leftAlone = 1;
    return tally;
  }
  const int result = conversion.result;
  const std::string& reason = conversion.failure;
  if (result != 0) {
    if (plain) sink.Out(FailureLine(work.shown));
    // With --json, standard output holds the JSON objects alone, -q or not.
    if (flags.quiet && !flags.json) sink.Out(FailureLine(work.shown) + "\n");
  }
  // A disk image's own summary ends its line.
  const bool image = conversion.volume && (flags.several || !plain);
  if (plain && flags.several && !(image && result == 0)) sink.Out("\n");
  if (result != 0) sink.Reason(reason, plain && !flags.several);
  // One input: what became of the user's files, said in plain words.
  if (result == 0 && plain && !flags.several && !conversion.volume && !conversion.wasThere)
    sink.Reason(WhatWasDone(conversion, work), true);

  if (image) {
    Tally tally = AccountImage(sink, work, conversion, flags);
    if (result != 0 && tally.failed == 0) tally.failed = 1;
    return tally;
  }
  Tally tally;
  const bool wasThere = result == 0 && conversion.wasThere;
  if (wasThere) {
    ++tally.alreadyThere;
  } else if (result == 0) {
    ++tally.written;
  } else {
    ++tally.failed;
  }
  if (flags.json) PrintInputJson(sink, work, conversion, flags);
  return tally;
}

Tally ConvertInProcess(const Work& work, const RunFlags& flags) {
  Sink streams;
  InputPrinter printer(streams, work, flags);
  const ConversionReport report = RunInput(work, flags, printer, /*mayShowProgress=*/true);
  return PrintOutcome(streams, work, flags, report);
}

Block AccountWithoutConverting(const Work& work, const RunFlags& flags) {
  Block block;
  MovieReport report;
  report.input = work.shown;
  report.shape = InputKindName(work.kind.value_or(InputKind::kOther));
  report.result = "left alone";
  block.tally.leftAlone = 1;
  if (flags.dryRun && !flags.quiet && !flags.json)
    block.out = work.shown + ": " + report.shape + "; " + report.result + "\n";
  if (flags.json) block.out = JsonLine(report) + "\n";
  return block;
}

void PrintBlock(const Block& block) {
  Sink streams;
  if (!block.out.empty()) streams.Out(block.out);
  if (!block.err.empty()) streams.Err(block.err);
}

RunStatus::RunStatus(const RunFlags& flags)
    : on_(!flags.quiet && !flags.json && IsTerminal(stderr)) {}

void RunStatus::Show(const std::string& text) {
  if (!on_) return;
  Wipe();
  // A line of a terminal's width at most: what does not fit is cut.
  constexpr std::size_t kWidth = 78;
  std::string line = " " + text;
  if (line.size() > kWidth) line = line.substr(0, kWidth - 3) + "...";
  std::fputs(line.c_str(), stderr);
  std::fputc('\r', stderr);
  std::fflush(stderr);
  drawn_ = line.size();
}

void RunStatus::Wipe() {
  if (!on_ || drawn_ == 0) return;
  std::fputs((std::string(drawn_, ' ') + "\r").c_str(), stderr);
  std::fflush(stderr);
  drawn_ = 0;
}

void PrintBanner() {
  Sink streams;
  streams.Out("\n\nKestrune - Converter for Macintosh QuickTime files\n"
              "Flattens two-fork Macintosh movies into one self-contained file.\n");
}

void PrintText(const std::string& text) {
  Sink streams;
  streams.Out(text);
}

void PrintVersion() {
  Sink streams;
  streams.Out(std::string("kestrune ") + KestruneVersion() + "\n");
}

void PrintStartFailure(const std::string& reason, const RunFlags& flags) {
  Sink streams;
  if (!flags.json) streams.Out("Error in the initializationQuickTime should be version 3 or later.");
  streams.Reason(reason, !flags.json);
}

void PrintFolderNotListed(const std::string& folder, const std::string& reason,
                          const RunFlags& flags) {
  Sink streams;
  if (!flags.json) streams.Out("Error handling folder " + folder + ".\n");
  streams.Reason(reason, false);
}

void PrintRunSummary(const Tally& tally, const RunFlags& flags) {
  if (flags.json || !(flags.several || flags.quiet)) return;
  Sink streams;
  if (flags.dryRun) {
    streams.Out("nothing written (a dry run)" +
                (tally.failed == 0 ? std::string() : ", " + std::to_string(tally.failed) + " failed") +
                "\n");
  } else {
    streams.Out(SummaryLine(tally, "") + "\n");
  }
}
