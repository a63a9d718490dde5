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
#include "printer.h"
#include "pipeline.h"
#include "process.h"
#include "reasons.h"
#include "rebuild.h"
#include "run.h"
#include "walk.h"

namespace {

platform::Disk& Disk() { return platform::CurrentDisk(); }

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

bool NeedsConverting(const Work& work) {
  return !work.found || !work.kind || WalkConverts(*work.kind) || *work.kind == InputKind::kOrphan;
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
    const WalkListing listing = WalkFolder(name);
    if (!listing.status.ok()) {
      PrintFolderNotListed(name, listing.failedFolder + ": the folder could not be listed: " +
                                     platform::Describe(listing.status),
                           flags);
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
    PrintStartFailure(reason, flags);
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
    RunFlags each = flags;
    each.count = inputs.size();
    for (const Work& work : inputs) {
      ++each.position;
      if (NeedsConverting(work)) {
        tally += ConvertInProcess(work, each);
        continue;
      }
      const Block block = AccountWithoutConverting(work, flags);
      PrintBlock(block);
      tally += block.tally;
    }
  }
  StopToolbox();
  PrintRunSummary(tally, flags);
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
    PrintVersion();
    return ExitSuccess;
  }
  if (!line.quiet && !line.json) PrintBanner();
  switch (line.action) {
    case CommandLine::Action::kShortUsage:
      PrintText(ShortUsageText(invocation));
      return ExitUsageOrStart;
    case CommandLine::Action::kHelp:
      PrintText(HelpText(invocation));
      return ExitSuccess;
    case CommandLine::Action::kMistake:
      ReportReason(line.problem, false);
      return ExitUsageOrStart;
    case CommandLine::Action::kVersion:
    case CommandLine::Action::kConvert:
      break;
  }
  return RunConversions(line, platform::ProgramPath(invocation));
}
