// The page's entry into the conversion, compiled to WebAssembly (make web): the worker mounts
// the dropped files read-only at a folder of their own and the output folder in the origin's
// private file system, asks for the inputs among the dropped files (the walk of a folder, as on disk) and
// converts each as -o does, while its events go to the page. What each conversion reports comes
// back as JSON made in one place, PageRows, from the driver's MovieReport and JsonLine.
#include <emscripten.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "classify.h"
#include "convert.h"
#include "disk.h"
#include "file_names.h"
#include "json_report.h"
#include "movies.h"
#include "pipeline.h"
#include "process.h"
#include "rebuild.h"
#include "run.h"
#include "walk.h"

namespace {

// The page's side of the events: each goes to the page as one message.
EM_JS(void, kestrune_post, (const char* kind, const char* json), {
  postMessage({type: UTF8ToString(kind), input: Module.kestruneInput, detail: JSON.parse(UTF8ToString(json))});
});

void Post(const char* kind, const nlohmann::ordered_json& detail) {
  kestrune_post(kind, detail.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

const char* ResultName(MovieOutcome::Result result) {
  switch (result) {
    case MovieOutcome::Result::kWritten: return "written";
    case MovieOutcome::Result::kThere: return "already there";
    case MovieOutcome::Result::kFailed: return "failed";
    case MovieOutcome::Result::kDamaged: return "damaged";
  }
  return "failed";
}

class PageEvents final : public ConversionEvents {
 public:
  void Note(const std::string& text) override { Post("note", {{"text", text}}); }
  void MovieDone(const MovieOutcome& movie) override {
    Post("movie", {{"movie", movie.onVolume}, {"result", ResultName(movie.result)}});
  }
  void VolumeDone(const Tally& tally, const std::string&) override {
    Post("volume", {{"written", tally.written}, {"failed", tally.failed}});
  }
};

void PostProgress(uint64_t done, uint64_t total, void* context) {
  auto* shown = static_cast<int*>(context);
  const int percent = total == 0 ? 100 : static_cast<int>((done > total ? total : done) * 100 / total);
  if (percent == *shown) return;
  *shown = percent;
  Post("progress", {{"done", done}, {"total", total}});
}

// The page's rows of one input: one for the input, or one for each movie of a disk image. Each
// is the driver's JSON object for it, with what the page has words of its own for (kind).
nlohmann::ordered_json PageRows(const FoundInput& input, const ConversionReport& conversion,
                                const std::string& pageReason) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  // What the conversion read of each movie it made: its tracks, codecs, frames and length.
  const auto add = [&](MovieReport report, const MovieFacts* facts) {
    if (facts != nullptr) {
      report.tracks = facts->tracks;
      report.duration = facts->duration;
      report.codecs = facts->codecs;
      report.frameSize = facts->frameSize;
    }
    nlohmann::ordered_json row = nlohmann::ordered_json::parse(JsonLine(report));
    if (!pageReason.empty()) row["kind"] = pageReason;
    rows.push_back(row);
  };
  MovieReport report;
  report.input = input.path;
  report.shape = InputKindName(conversion.kind.value_or(input.kind.value_or(InputKind::kOther)));
  if (conversion.volume) {
    for (const MovieOutcome& movie : conversion.movies) {
      MovieReport one = report;
      one.movie = movie.onVolume;
      one.result = ResultName(movie.result);
      one.reason = movie.reason;
      const bool made = movie.result == MovieOutcome::Result::kWritten ||
                        movie.result == MovieOutcome::Result::kThere;
      if (made) one.output = movie.output;
      add(one, made ? &movie.facts : nullptr);
    }
    if (!conversion.movies.empty() || conversion.result == 0) return rows;
  }
  if (conversion.result == 0) {
    report.result = conversion.wasThere ? "already there" : "written";
    report.output = conversion.output;
    add(report, &conversion.facts);
  } else {
    report.result = input.kind == InputKind::kFlatMovie ? "left alone" : "failed";
    report.reason = conversion.failure;
    add(report, nullptr);
  }
  return rows;
}

// The run's inputs, as kestrune_web_inputs found and named them.
std::vector<Work>& Planned() {
  static std::vector<Work> planned;
  return planned;
}

std::string& Answer() {
  static std::string answer;
  return answer;
}

const char* Give(const nlohmann::ordered_json& json) {
  Answer() = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return Answer().c_str();
}

}  // namespace

extern "C" {

// Starts the movie toolbox: "" when it started, else why not.
EMSCRIPTEN_KEEPALIVE const char* kestrune_web_start() {
  std::string reason;
  if (!StartToolbox(&reason)) return Give(reason);
  return Give("");
}

// The inputs among the files below root, as a folder walk finds them, each given the output
// name the run gives it where two would take one name (clip.bin and clip.hqx: clip.mov and
// "clip 2.mov"): [{path, kind, movies}] in the order of the tree, kept for kestrune_web_convert; a
// failed walk gives {"failed": reason}.
EMSCRIPTEN_KEEPALIVE const char* kestrune_web_inputs(const char* root, const char* outputRoot) {
  Planned().clear();
  const WalkListing listing = WalkFolder(root);
  if (!listing.status.ok())
    return Give({{"failed", listing.failedFolder + ": " + listing.status.text}});
  const std::string top = std::string(root) + "/";
  for (const FoundInput& found : listing.found) {
    if (found.isLink) continue;
    // The page readies its stored files before converting, so it learns what each file is
    // first (the walk itself leaves that to the conversion).
    const InputKind kind = found.kind ? *found.kind : ClassifyForWalk(found.path);
    if (kind == InputKind::kOther || kind == InputKind::kLink) continue;
    Work work;
    work.shown = found.path;
    work.folder = found.folder;
    work.name = found.name;
    work.kind = kind;
    work.found = true;
    work.below = found.folder.rfind(top, 0) == 0 ? found.folder.substr(top.size()) : "";
    Planned().push_back(work);
  }
  RunFlags flags;
  flags.several = true;
  flags.outputRoot = outputRoot;
  AssignOutputNames(&Planned(), flags);
  nlohmann::ordered_json inputs = nlohmann::ordered_json::array();
  for (const Work& work : Planned()) {
    // A disk image's outputs are all there at once before they are put in place: the worker
    // readies a file for each.
    std::size_t movies = 1;
    if (*work.kind == InputKind::kDiskImage) {
      auto found = pipeline::Recognise(platform::JoinPath(work.folder, work.name));
      if (found) movies = found->movies.size() + found->orphans.size();
    }
    inputs.push_back({{"path", work.shown}, {"kind", InputKindName(*work.kind)}, {"movies", movies}});
  }
  return Give(inputs);
}

// Converts the index-th input of kestrune_web_inputs into its folder below outputRoot as -o
// does, telling its events as it goes; the page's rows of it.
EMSCRIPTEN_KEEPALIVE const char* kestrune_web_convert(int index, const char* outputRoot) {
  const Work& work = Planned().at(static_cast<std::size_t>(index));
  FoundInput input;
  input.path = work.shown;
  input.folder = work.folder;
  input.name = work.name;
  input.kind = *work.kind;

  ConversionReport conversion;
  conversion.result = -1;
  std::string pageReason;
  if (input.kind == InputKind::kOrphan) {
    pageReason = "orphan";
  } else if (input.kind == InputKind::kFlatMovie) {
    pageReason = "flat";
  } else if (!platform::ChangeFolder(input.folder).ok()) {
    conversion.failure = input.folder + ": the folder could not be entered";
  } else {
    ConversionOptions options;
    options.outputRoot = outputRoot;
    options.outputFolder = work.below.empty() ? options.outputRoot
                                              : platform::JoinPath(options.outputRoot, work.below);
    options.outputName = work.outputName;
    options.claimedFolders = work.claimedFolders;
    std::string reason;
    if (!MakeConversionFolder(options, &reason)) {
      conversion.failure = reason;
    } else {
      PageEvents events;
      int shown = -1;
      SetMoviesProgressProc(PostProgress, &shown);
      conversion = ConvertInput(input.name, options, events);
      SetMoviesProgressProc(nullptr, nullptr);
      if (conversion.result != 0 && conversion.movies.empty()) {
        // An archive is the one input a browser cannot open (no unar): the page says so in its
        // own words.
        pipeline::Options recognising;
        recognising.outputFolder = options.outputFolder;
        auto found = pipeline::Recognise(input.name, recognising);
        if (found && found->kind == pipeline::Recognised::Kind::kArchive) pageReason = "archive";
      }
    }
    (void)platform::ChangeFolder("/");
  }
  return Give(PageRows(input, conversion, pageReason));
}

// Rebuilds a data fork as kestrune --rebuild does, the form's fields as its options (arguments:
// a JSON array, the data fork last, copied by the worker into the output folder, where the
// rebuild keeps it as .bak beside the movie it makes); the page's rows of the movie made, for
// the input shown. A rebuild that fails has said why on standard error.
EMSCRIPTEN_KEEPALIVE const char* kestrune_web_rebuild(const char* argumentsJson, const char* shown) {
  std::vector<std::string> arguments{"kestrune", "--rebuild"};
  for (const auto& argument : nlohmann::json::parse(argumentsJson)) arguments.push_back(argument);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  const int result = RunRebuild(static_cast<int>(argv.size()), argv.data());
  FoundInput input;
  input.path = shown;
  input.kind = InputKind::kOrphan;
  ConversionReport conversion;
  conversion.result = result == 0 ? 0 : -1;
  if (result == 0) {
    conversion.output = pipeline::FileName(arguments.back()).WithExtension("mov").str();
    conversion.facts = FactsOfMovieFile(conversion.output);
  }
  return Give(PageRows(input, conversion, ""));
}

}  // extern "C"
