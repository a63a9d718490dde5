// -j N: every input converted by the program run again on it alone, as a worker process, so
// that the toolbox's state (its error, its progress) is each input's own. The parent starts up
// to N workers and hands each its input and the run's options as one JSON object on standard
// input (no command line to quote, no length to pass); the worker prints nothing of its own: it
// tells its conversion's events as JSON lines on standard output, and its report as the last
// line. The parent's printer prints them, each input's block whole, in the order of the inputs,
// once it and every input before it are done.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver.h"
#include "movies.h"
#include "printer.h"
#include "process.h"
#include "run.h"

namespace {

using Json = nlohmann::json;

// A name's bytes carried losslessly in JSON, whatever they are: each byte one code point
// (U+0000 to U+00FF), turned back into the byte on the other side.
std::string Carried(const std::string& bytes) {
  // Bytes below 0x80 stay as they are and the others become two-byte UTF-8, so the result is valid
  // UTF-8 whatever the name holds. Json's dump() throws on a string that is not.
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      // The top two bits go into the lead byte and the low six into the second: 0xE9 gives 0xC3
      // (0xC0 | 3), then 0xA9 (0x80 | 0x29).
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

// Undoes Carried. A value that is no string, such as the null that callers pass as the default for
// an absent key, comes out as an empty string.
std::string Uncarried(const Json& value) {
  const std::string text = value.is_string() ? value.get<std::string>() : std::string();
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A two-byte lead is joined with the byte after it: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9. A
    // lead that ends the text has no partner and is kept as it is.
    if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      bytes += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
      ++i;
    } else {
      bytes += static_cast<char>(c);
    }
  }
  return bytes;
}

Json Names(const std::vector<std::string>& names) {
  // Made an array from the start, so that no names are told as [] and not as null.
  Json list = Json::array();
  for (const std::string& name : names) list.push_back(Carried(name));
  return list;
}

// What is no array gives no names; an element that is no string still takes its place, as an empty
// name.
std::vector<std::string> NamesOf(const Json& list) {
  std::vector<std::string> names;
  if (!list.is_array()) return names;
  for (const Json& name : list) names.push_back(Uncarried(name));
  return names;
}

// An absent key reads as 0, and so does a value that is no integer, 1.0 included.
long Long(const Json& object, const char* key) {
  const auto at = object.find(key);
  return at != object.end() && at->is_number_integer() ? at->get<long>() : 0;
}

// Only a JSON true counts: an absent key, a null or the number 1 reads as false.
bool Flag(const Json& object, const char* key) {
  const auto at = object.find(key);
  return at != object.end() && at->is_boolean() && at->get<bool>();
}

// The keys here and in ToTally have to agree, since ToTally reads a key it does not find as 0 and
// reports nothing.
Json FromTally(const Tally& tally) {
  return {{"written", tally.written}, {"already_there", tally.alreadyThere}, {"failed", tally.failed},
          {"left_alone", tally.leftAlone}, {"damaged", tally.damaged},
          {"not_opened", tally.notOpened}};
}

Tally ToTally(const Json& object) {
  Tally tally;
  tally.written = Long(object, "written");
  tally.alreadyThere = Long(object, "already_there");
  tally.failed = Long(object, "failed");
  tally.leftAlone = Long(object, "left_alone");
  tally.damaged = Long(object, "damaged");
  tally.notOpened = Long(object, "not_opened");
  return tally;
}

// A null stands for a fact not known, so that it stays apart from a known 0. The frame size is
// passed without Carried, and ToFacts takes it back the same way.
Json FromFacts(const MovieFacts& facts) {
  return {{"tracks", facts.tracks ? Json(*facts.tracks) : Json(nullptr)},
          {"duration", facts.duration ? Json(*facts.duration) : Json(nullptr)},
          {"codecs", Names(facts.codecs)},
          {"frame_size", facts.frameSize}};
}

MovieFacts ToFacts(const Json& object) {
  MovieFacts facts;
  // The null of an unknown fact is no number, so the field stays unset.
  if (object.contains("tracks") && object["tracks"].is_number()) facts.tracks = object["tracks"].get<long>();
  if (object.contains("duration") && object["duration"].is_number())
    facts.duration = object["duration"].get<double>();
  facts.codecs = NamesOf(object.value("codecs", Json()));
  facts.frameSize = object.value("frame_size", "");
  return facts;
}

// kNotWritten is the highest value let through. An enumerator placed after it would be read as
// kNone until this bound is moved.
ReasonKind KindOf(const Json& object) {
  const long kind = Long(object, "reason_kind");
  return kind >= 0 && kind <= static_cast<long>(ReasonKind::kNotWritten) ? static_cast<ReasonKind>(kind)
                                                                          : ReasonKind::kNone;
}

// Enumerators cross as their plain integers, which works because the worker is the same program as
// its parent and numbers them alike.
Json FromMovie(const MovieOutcome& movie) {
  return {{"on_volume", Carried(movie.onVolume)}, {"output", Carried(movie.output)},
          {"shown", Carried(movie.shown)},        {"result", static_cast<int>(movie.result)},
          {"reason", Carried(movie.reason)},      {"facts", FromFacts(movie.facts)},
          {"reason_kind", static_cast<int>(movie.reasonKind)}};
}

MovieOutcome ToMovie(const Json& object) {
  MovieOutcome movie;
  movie.onVolume = Uncarried(object.value("on_volume", Json()));
  movie.output = Uncarried(object.value("output", Json()));
  movie.shown = Uncarried(object.value("shown", Json()));
  // A number outside the enumeration is never cast: the result then keeps the value a new
  // MovieOutcome has.
  const long result = Long(object, "result");
  if (result >= 0 && result <= static_cast<long>(MovieOutcome::Result::kNotOpened))
    movie.result = static_cast<MovieOutcome::Result>(result);
  movie.reason = Uncarried(object.value("reason", Json()));
  // The default is an empty object and not a null, because ToFacts calls value() on it, which
  // throws on anything but an object.
  movie.facts = ToFacts(object.value("facts", Json::object()));
  movie.reasonKind = KindOf(object);
  return movie;
}

// Every field set here is read back by ToReport under the same key; one added on a single side
// would be lost without a message.
Json FromReport(const ConversionReport& report) {
  Json movies = Json::array();
  for (const MovieOutcome& movie : report.movies) movies.push_back(FromMovie(movie));
  return {{"result", report.result},
          {"failure", Carried(report.failure)},
          {"reason_kind", static_cast<int>(report.reasonKind)},
          {"kind", report.kind ? Json(static_cast<int>(*report.kind)) : Json(nullptr)},
          {"output", Carried(report.output)},
          {"facts", FromFacts(report.facts)},
          {"was_there", report.wasThere},
          {"left_alone", report.leftAlone},
          {"volume", report.volume},
          {"movies", std::move(movies)},
          {"volume_tally", FromTally(report.volumeTally)},
          {"volume_shown", Carried(report.volumeShown)},
          {"description", Carried(report.description)},
          {"removed", Names(report.removed)},
          {"rewritten", Names(report.rewritten)},
          {"kept", Names(report.kept)}};
}

ConversionReport ToReport(const Json& object) {
  ConversionReport report;
  report.result = static_cast<int>(Long(object, "result"));
  report.failure = Uncarried(object.value("failure", Json()));
  report.reasonKind = KindOf(object);
  // A null, told when the input was not recognised as any kind, leaves the kind unset, as does a
  // number outside InputKind.
  if (object.contains("kind") && object["kind"].is_number_integer()) {
    const int kind = object["kind"].get<int>();
    if (kind >= 0 && kind <= static_cast<int>(InputKind::kOther)) report.kind = static_cast<InputKind>(kind);
  }
  report.output = Uncarried(object.value("output", Json()));
  report.facts = ToFacts(object.value("facts", Json::object()));
  report.wasThere = Flag(object, "was_there");
  report.leftAlone = Flag(object, "left_alone");
  report.volume = Flag(object, "volume");
  if (object.contains("movies") && object["movies"].is_array())
    for (const Json& movie : object["movies"]) report.movies.push_back(ToMovie(movie));
  report.volumeTally = ToTally(object.value("volume_tally", Json::object()));
  report.volumeShown = Uncarried(object.value("volume_shown", Json()));
  report.description = Uncarried(object.value("description", Json()));
  report.removed = NamesOf(object.value("removed", Json()));
  report.rewritten = NamesOf(object.value("rewritten", Json()));
  report.kept = NamesOf(object.value("kept", Json()));
  return report;
}

// The worker's job: its input and the run's options.
Json FromJob(const Work& work, const RunFlags& flags) {
  // A field of Work or RunFlags reaches the worker only if it is written here and read in ToJob.
  // The encoding travels by name, or as null when none was chosen.
  return {{"work",
           {{"shown", Carried(work.shown)},
            {"folder", Carried(work.folder)},
            {"name", Carried(work.name)},
            {"kind", work.kind ? Json(static_cast<int>(*work.kind)) : Json(nullptr)},
            {"found", work.found},
            {"below", Carried(work.below)},
            {"output_name", Carried(work.outputName)},
            {"claimed_folders", Names(work.claimedFolders)}}},
          {"flags",
           {{"quiet", flags.quiet},
            {"json", flags.json},
            {"keep", flags.keep},
            {"dry_run", flags.dryRun},
            {"output_root", Carried(flags.outputRoot)},
            {"output_shown", Carried(flags.outputShown)},
            {"encoding", flags.encoding ? Json(movie::MacEncodingName(*flags.encoding)) : Json(nullptr)},
            {"unar", Carried(flags.unar)}}}};
}

// Returns false, with nothing written to work or flags, unless both objects are there. Text that
// was no JSON arrives as a discarded value, which is no object, and is refused here too. Single
// fields that are missing do not fail the job; they read as empty or false.
bool ToJob(const Json& job, Work* work, RunFlags* flags) {
  if (!job.is_object() || !job.contains("work") || !job.contains("flags")) return false;
  const Json& w = job["work"];
  const Json& f = job["flags"];
  if (!w.is_object() || !f.is_object()) return false;
  work->shown = Uncarried(w.value("shown", Json()));
  work->folder = Uncarried(w.value("folder", Json()));
  work->name = Uncarried(w.value("name", Json()));
  if (w.contains("kind") && w["kind"].is_number_integer()) {
    const int kind = w["kind"].get<int>();
    if (kind >= 0 && kind <= static_cast<int>(InputKind::kOther)) work->kind = static_cast<InputKind>(kind);
  }
  work->found = Flag(w, "found");
  work->below = Uncarried(w.value("below", Json()));
  work->outputName = Uncarried(w.value("output_name", Json()));
  work->claimedFolders = NamesOf(w.value("claimed_folders", Json()));
  flags->quiet = Flag(f, "quiet");
  flags->json = Flag(f, "json");
  flags->keep = Flag(f, "keep");
  flags->dryRun = Flag(f, "dry_run");
  flags->outputRoot = Uncarried(f.value("output_root", Json()));
  flags->outputShown = Uncarried(f.value("output_shown", Json()));
  if (f.contains("encoding") && f["encoding"].is_string())
    flags->encoding = movie::MacEncodingNamed(f["encoding"].get<std::string>());
  flags->unar = Uncarried(f.value("unar", Json()));  // the parent's lookup: the worker looks for none
  // Not part of the job that FromJob writes: it holds for every worker, so it is set here.
  flags->several = true;
  return true;
}

// The worker's events, told to the parent as they come, one JSON line each.
class ToldToParent final : public ConversionEvents {
 public:
  // The event names told by these methods are the ones FromWorker compares with; it passes over a
  // name it does not know.
  void Note(const std::string& text) override { Tell({{"event", "note"}, {"text", Carried(text)}}); }
  void Started() override { Tell({{"event", "started"}}); }
  void MovieDone(const MovieOutcome& movie) override {
    Tell({{"event", "movie"}, {"movie", FromMovie(movie)}});
  }
  void VolumeDone(const Tally& tally, const std::string& folderShown) override {
    Tell({{"event", "volume"}, {"tally", FromTally(tally)}, {"folder", Carried(folderShown)}});
  }
  // Static, so that RunWorker can tell the report through it without an events object. dump()
  // without indentation writes one line and escapes line breaks inside strings, so a newline can
  // only be the end of a message.
  static void Tell(const Json& line) {
    Sink streams;
    streams.Out(line.dump() + "\n");
  }
};

// A worker's text as this process writes it: a Windows worker's text-mode streams end their
// lines with CR LF, and this process's own put the CR back.
std::string PlainLines(std::string text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a\r\nb\r" becomes "a\nb\r".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
}

// The block of a worker that ended: its events printed as they were told, then its report.
Block FromWorker(const Work& work, const RunFlags& flags, const std::string& out,
                 const std::string& err, int exitCode) {
  Block block;
  // The sink collects into the block instead of printing, so that the block can wait for the
  // inputs before it.
  Sink sink(&block);
  InputPrinter printer(sink, work, flags);
  // Stays empty if the worker ended before it told its report, which is how a crash is noticed
  // below.
  std::optional<ConversionReport> report;
  const std::string lines = PlainLines(out);
  for (std::size_t at = 0; at < lines.size();) {
    // find gives npos when the last line has no newline; min turns that into the end of the text,
    // so a line cut short is still looked at, and the step past it ends the loop.
    const std::size_t end = std::min(lines.find('\n', at), lines.size());
    // With exceptions off, a line that is no JSON gives a discarded value. It fails the is_object
    // test below and is skipped, so stray output does not cost the input its result.
    const Json line = Json::parse(lines.substr(at, end - at), nullptr, false);
    at = end + 1;
    if (!line.is_object()) continue;
    if (line.contains("report")) {
      report = ToReport(line["report"]);
      continue;
    }
    const std::string event = line.value("event", "");
    if (event == "note") printer.Note(Uncarried(line.value("text", Json())));
    if (event == "started") printer.Started();
    if (event == "movie") printer.MovieDone(ToMovie(line.value("movie", Json::object())));
    if (event == "volume")
      printer.VolumeDone(ToTally(line.value("tally", Json::object())),
                         Uncarried(line.value("folder", Json())));
  }
  const std::string errors = PlainLines(err);
  // The events told before the end are already in the block; the failure is added after them, with
  // the exit code as the only clue left.
  if (!report) {
    ConversionReport ended;
    ended.result = -1;
    ended.failure = work.shown + ": the worker converting it ended without a result (exit code " +
                    std::to_string(exitCode) + ")";
    block.tally = PrintOutcome(sink, work, flags, ended);
    // What the worker wrote to its error stream comes before the errors that printing its outcome
    // added.
    block.err = errors + block.err;
    return block;
  }
  // The tally comes from printing the outcome here in the parent; the worker sends none for the
  // input as a whole.
  block.tally = PrintOutcome(sink, work, flags, *report);
  block.err = errors + block.err;
  return block;
}

// Makes the block of an input that has no worker's output to show. ConvertInWorkers also uses it
// when waiting for the workers fails.
Block NotStarted(const Work& work, const RunFlags& flags, const platform::IoStatus& status) {
  Block block;
  Sink sink(&block);
  ConversionReport report;
  report.result = -1;
  report.failure = work.shown + ": no worker could be started: " + platform::Describe(status);
  block.tally = PrintOutcome(sink, work, flags, report);
  return block;
}

}  // namespace

// jobs has to be at least 1, since the outer loop relies on the inner one to start or settle
// inputs.
Tally ConvertInWorkers(const std::vector<Work>& inputs, const RunFlags& flags, int jobs,
                       const std::string& program) {
  if (jobs > platform::kMaxChildren) jobs = platform::kMaxChildren;
  // One slot for each input, filled in whatever order the workers end. A slot is empty until its
  // input is done, and again once its block is printed.
  std::vector<std::optional<Block>> done(inputs.size());
  std::vector<platform::Child> running;
  // Runs parallel to running: runningInput[i] is the index of the input that running[i] converts.
  // The two must be pushed, erased and cleared together.
  std::vector<std::size_t> runningInput;
  // next is the first input not yet handed out and printed the first whose block is not yet out,
  // so printed never passes next.
  std::size_t next = 0;
  std::size_t printed = 0;
  Tally tally;
  RunStatus status(flags);
  // Prints the unbroken row of finished blocks from the front. If input 1 ends before input 0,
  // nothing is printed; once 0 ends, both are, and printed becomes 2.
  const auto printReady = [&] {
    while (printed < inputs.size() && done[printed]) {
      status.Wipe();
      PrintBlock(*done[printed]);
      tally += done[printed]->tally;
      // Frees the block's text at once, so that a long run holds only the blocks still waiting
      // their turn.
      done[printed].reset();
      ++printed;
    }
    if (running.empty()) return;
    std::string converting;
    for (const std::size_t input : runningInput)
      converting += (converting.empty() ? "" : ", ") + inputs[input].shown;
    // Counts by what is printed, not by what is started: with 3 of 10 blocks out it says "file 4
    // of 10", even while later inputs are converting.
    status.Show("file " + std::to_string(printed + 1) + " of " + std::to_string(inputs.size()) +
                "; converting " + converting);
  };
  while (printed < inputs.size()) {
    while (next < inputs.size() && static_cast<int>(running.size()) < jobs) {
      const Work& work = inputs[next];
      // An input that needs no conversion is settled here and takes up none of the jobs, but its
      // block still waits its turn.
      if (!NeedsConverting(work)) {
        done[next++] = AccountWithoutConverting(work, flags);
        continue;
      }
      // The worker enters the input's folder itself, as one job does, so that it names the
      // files it tells of as the tree was typed.
      const std::string job = FromJob(work, flags).dump();
      platform::Child child;
      const platform::IoStatus started =
          platform::SpawnCaptured({program, kWorkerOption}, "", &child, &job);
      if (!started.ok()) {
        // A failed start costs this input alone; the loop goes on to the next.
        done[next] = NotStarted(work, flags, started);
        ++next;
        continue;
      }
      running.push_back(child);
      runningInput.push_back(next++);
    }
    // Before the wait, so that inputs settled without a worker are printed at once and the status
    // names the workers just started.
    printReady();
    // With no worker running, the loop above has gone through every input and printReady has
    // printed them all, so the outer condition ends the run.
    if (running.empty()) continue;
    std::size_t which = 0;
    int exitCode = 0;
    const platform::IoStatus waited = platform::WaitForAnyChild(running, &which, &exitCode);
    if (!waited.ok()) {
      // Nothing can be learnt of the workers still running: each counts as failed.
      for (std::size_t i = 0; i < running.size(); ++i)
        done[runningInput[i]] = NotStarted(inputs[runningInput[i]], flags, waited);
      // The loop does not end here: inputs not yet handed out still get workers of their own.
      running.clear();
      runningInput.clear();
      printReady();
      continue;
    }
    std::string out, err;
    (void)platform::CollectChild(&running[which], &out, &err);
    // Taken before the erasures below, which shift the entries after it.
    const std::size_t input = runningInput[which];
    done[input] = FromWorker(inputs[input], flags, out, err, exitCode);
    running.erase(running.begin() + static_cast<std::ptrdiff_t>(which));
    runningInput.erase(runningInput.begin() + static_cast<std::ptrdiff_t>(which));
    printReady();
  }
  return tally;
}

int RunWorker(const std::vector<std::string>& arguments) {
  std::string text;
  char buffer[8192];
  // Reads until the parent's end of the pipe is closed, since the job can be parsed only when it
  // is whole.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) text.append(buffer, got);
  Work work;
  RunFlags flags;
  // The option takes no arguments, and without a job on standard input it is refused as a usage
  // error. That is what someone who types it by hand gets to see.
  if (!arguments.empty() || !ToJob(Json::parse(text, nullptr, false), &work, &flags)) {
    ReportReason(std::string(kWorkerOption) + " is the program's own", false);
    return ExitUsageOrStart;
  }
  ConversionReport report;
  std::string reason;
  if (!StartToolbox(&reason)) {
    // Told as a report and not just as an exit code, so that the parent prints the reason under
    // this input.
    report.result = -1;
    report.failure = reason;
  } else {
    ToldToParent events;
    // Events go out while the conversion runs, so they precede the report on standard output.
    report = RunInput(work, flags, events, /*mayShowProgress=*/false);
    StopToolbox();
  }
  ToldToParent::Tell({{"report", FromReport(report)}});
  // The parent takes the result from the report and shows this code only when no report came.
  return report.result == 0 ? ExitSuccess : ExitConversionFailed;
}
