// -j N: every input converted by the program run again on it alone, as a worker process, so
// that the toolbox's state (its error, the conversion's reason) is each input's own. The parent
// starts up to N workers, and prints each input's block whole, in the order of the inputs, once
// it and every input before it are done.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "driver.h"
#include "movies.h"
#include "process.h"
#include "run.h"

namespace {

// Names one a line, as a worker's argument (no name holds a line break: HostSafeName).
std::string JoinedLines(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : "\n") + name;
  return joined;
}

// The worker's last line: its tally, which the parent takes off before printing the block.
constexpr const char* kTallyMark = "kestrune-worker-tally ";

std::string KindArgument(const Work& work) {
  return work.kind ? std::to_string(static_cast<int>(*work.kind)) : "-";
}

void Print(const Block& block) {
  std::fwrite(block.out.data(), 1, block.out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(block.err.data(), 1, block.err.size(), stderr);
  std::fflush(stderr);
}

// A worker's text as this process writes it: a Windows worker's text-mode streams end their
// lines with CR LF, and this process's own put the CR back.
std::string PlainLines(std::string text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
}

// The block of a worker that ended: its output without the tally line, which gives the counts.
Block FromWorker(const Work& work, std::string out, std::string err, int exitCode) {
  out = PlainLines(std::move(out));
  err = PlainLines(std::move(err));
  Block block;
  const std::size_t mark = out.rfind(kTallyMark);
  if (mark == std::string::npos || (mark != 0 && out[mark - 1] != '\n') ||
      std::sscanf(out.c_str() + mark + std::char_traits<char>::length(kTallyMark),
                  "%ld %ld %ld %ld %ld", &block.tally.written, &block.tally.alreadyThere,
                  &block.tally.failed, &block.tally.leftAlone, &block.tally.notOpened) != 5) {
    block.out = std::move(out);
    block.err = std::move(err) + "kestrune: " + work.shown + ": the worker converting it ended "
                "without a result (exit code " + std::to_string(exitCode) + ")\n";
    block.tally = Tally{};
    block.tally.failed = 1;
    return block;
  }
  out.resize(mark);
  block.out = std::move(out);
  block.err = std::move(err);
  return block;
}

Block NotStarted(const Work& work, const platform::IoStatus& status) {
  Block block;
  block.out = FailureLine(work.shown) + "\n";
  block.err = "kestrune: " + work.shown + ": no worker could be started: " +
              platform::Describe(status) + "\n";
  block.tally.failed = 1;
  return block;
}

}  // namespace

Tally ConvertInWorkers(const std::vector<Work>& inputs, const RunFlags& flags, int jobs,
                       const std::string& program) {
  if (jobs > platform::kMaxChildren) jobs = platform::kMaxChildren;
  std::vector<std::optional<Block>> done(inputs.size());
  std::vector<platform::Child> running;
  std::vector<std::size_t> runningInput;
  std::size_t next = 0;
  std::size_t printed = 0;
  Tally tally;
  const auto printReady = [&] {
    while (printed < inputs.size() && done[printed]) {
      Print(*done[printed]);
      tally += done[printed]->tally;
      done[printed].reset();
      ++printed;
    }
  };
  while (printed < inputs.size()) {
    while (next < inputs.size() && static_cast<int>(running.size()) < jobs) {
      const Work& work = inputs[next];
      if (!NeedsConverting(work)) {
        done[next++] = AccountWithoutConverting(work, flags);
        continue;
      }
      const char* encoding = flags.encoding ? movie::MacEncodingName(*flags.encoding) : "-";
      std::vector<std::string> arguments = {program, kWorkerOption, KindArgument(work), work.shown,
                                            flags.quiet ? "q" : "-", flags.json ? "j" : "-",
                                            flags.keep ? "k" : "-", flags.dryRun ? "n" : "-",
                                            flags.outputRoot, flags.outputShown, work.below,
                                            work.folder, work.name, work.outputName,
                                            JoinedLines(work.claimedFolders), encoding,
                                            flags.unar, work.found ? "f" : "-"};
      // The worker enters the input's folder itself, as one job does, so that it names the
      // files it tells of as the tree was typed.
      platform::Child child;
      const platform::IoStatus started = platform::SpawnCaptured(arguments, "", &child);
      if (!started.ok()) {
        done[next++] = NotStarted(work, started);
        continue;
      }
      running.push_back(child);
      runningInput.push_back(next++);
    }
    printReady();
    if (running.empty()) continue;
    std::size_t which = 0;
    int exitCode = 0;
    const platform::IoStatus waited = platform::WaitForAnyChild(running, &which, &exitCode);
    if (!waited.ok()) {
      // Nothing can be learnt of the workers still running: each counts as failed.
      for (std::size_t i = 0; i < running.size(); ++i) done[runningInput[i]] = NotStarted(inputs[runningInput[i]], waited);
      running.clear();
      runningInput.clear();
      printReady();
      continue;
    }
    std::string out, err;
    (void)platform::CollectChild(&running[which], &out, &err);
    const std::size_t input = runningInput[which];
    done[input] = FromWorker(inputs[input], std::move(out), std::move(err), exitCode);
    running.erase(running.begin() + static_cast<std::ptrdiff_t>(which));
    runningInput.erase(runningInput.begin() + static_cast<std::ptrdiff_t>(which));
    printReady();
  }
  return tally;
}

int RunWorker(const std::vector<std::string>& arguments) {
  // KIND SHOWN QUIET JSON KEEP DRY-RUN OUTPUT-ROOT OUTPUT-AS-TYPED BELOW FOLDER NAME OUTPUT-NAME
  // CLAIMED-FOLDERS (one a line) ENCODING UNAR FOUND-BY-A-WALK
  if (arguments.size() != 16) {
    std::fprintf(stderr, "kestrune: %s is the program's own\n", kWorkerOption);
    return ExitUsageOrStart;
  }
  Work work;
  if (arguments[0] != "-") {
    const int kind = std::atoi(arguments[0].c_str());
    if (kind >= 0 && kind <= static_cast<int>(InputKind::kOther)) work.kind = static_cast<InputKind>(kind);
  }
  work.shown = arguments[1];
  work.below = arguments[8];
  work.folder = arguments[9];
  work.name = arguments[10];
  work.outputName = arguments[11];
  for (std::size_t at = 0; at < arguments[12].size();) {
    const std::size_t end = std::min(arguments[12].find('\n', at), arguments[12].size());
    work.claimedFolders.push_back(arguments[12].substr(at, end - at));
    at = end + 1;
  }
  RunFlags flags;
  flags.quiet = arguments[2] == "q";
  flags.json = arguments[3] == "j";
  flags.keep = arguments[4] == "k";
  flags.dryRun = arguments[5] == "n";
  flags.outputRoot = arguments[6];
  flags.outputShown = arguments[7];
  flags.encoding = movie::MacEncodingNamed(arguments[13]);
  flags.unar = arguments[14];  // the parent's lookup: the worker looks for no program itself
  work.found = arguments[15] == "f";
  flags.several = true;
  Tally tally;
  std::string reason;
  if (!StartToolbox(&reason)) {
    std::printf("%s\n", FailureLine(work.shown).c_str());
    std::fprintf(stderr, "kestrune: %s\n", reason.c_str());
    tally.failed = 1;
  } else {
    tally = ConvertInProcess(work, flags);
    StopToolbox();
  }
  std::printf("%s%ld %ld %ld %ld %ld\n", kTallyMark, tally.written, tally.alreadyThere,
              tally.failed, tally.leftAlone, tally.notOpened);
  std::fflush(stdout);
  return tally.failed == 0 ? ExitSuccess : ExitConversionFailed;
}
