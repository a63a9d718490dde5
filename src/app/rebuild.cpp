// RunRebuild: reads the options, scans the data fork, builds a movie atom from what the scan
// found and what the user or a sibling gave, and writes the movie the way a conversion does:
// the file is first moved to its .bak name, the movie is flattened from there into the .mov
// name, and the .bak is kept (a rebuilt movie is a best guess).
#include "rebuild.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "aside.h"
#include "atoms.h"
#include "caps.h"
#include "disk.h"
#include "driver.h"
#include "file.h"
#include "file_names.h"
#include "flatten.h"
#include "outputs.h"
#include "pipeline.h"
#include "movies.h"
#include "parsed_movie.h"
#include "judge.h"
#include "moov_builder.h"
#include "options.h"
#include "orphan.h"
#include "plan.h"
#include "printer.h"
#include "reasons.h"
#include "resume.h"
#include "scan.h"
#include "sibling.h"
#include "resource_fork.h"
#include "util.h"

namespace {

using movie::FourCCText;
namespace rb = movie::rebuild;

// The sound formats --sound names, with the sample size each decodes to.
struct NamedSound {
  const char* name;
  uint32_t format;
  uint16_t bits;
};
constexpr NamedSound kSoundNames[] = {
    {"raw", movie::FourCC("raw "), 8},
    {"twos", movie::FourCC("twos"), 16},
    {"ima4", movie::FourCC("ima4"), 16},
};
constexpr double kMaxFps = 1000;
using rb::kDepthBits;
using rb::kGreyFlag;

struct Options {
  std::string like;
  rb::RebuildOptions rebuild;
  bool dryRun = false;
  std::string file;
};

void Say(const std::string& text) { ReportReason(text, false); }

int Refuse(const std::string& reason) {
  Say("not rebuilt: " + reason);
  return ExitConversionFailed;
}

int Usage(const std::string& problem) {
  Say(problem);
  Sink streams;
  streams.Err("usage: " + RebuildSynopsis("kestrune", 16) + "\n");
  return ExitUsageOrStart;
}

bool ParseNumber(const char* text, unsigned long max, unsigned long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoul(text, &end, 10);
  return end != text && errno == 0 && out > 0 && out <= max;
}

bool ParseSize(const char* text, Options& o) {
  char* end = nullptr;
  const unsigned long w = std::strtoul(text, &end, 10);
  if (end == text || (*end != 'x' && *end != 'X')) return false;
  unsigned long h = 0;
  if (!ParseNumber(end + 1, rb::kMaxPictureSide, h) || w == 0 || w > rb::kMaxPictureSide) {
    return false;
  }
  o.rebuild.width = static_cast<uint32_t>(w);
  o.rebuild.height = static_cast<uint32_t>(h);
  return true;
}

bool ParseSound(const std::string& text, Options& o) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  rb::SoundFormat s;
  for (const NamedSound& n : kSoundNames) {
    if (text.compare(0, colon, n.name) == 0) {
      s.format = n.format;
      s.bits = n.bits;
    }
  }
  std::string rest = text.substr(colon + 1);
  const std::size_t second = rest.find(':');
  unsigned long rate = 0, channels = 1;
  if (!ParseNumber(rest.substr(0, second).c_str(), 65535, rate)) return false;
  if (second != std::string::npos && !ParseNumber(rest.c_str() + second + 1, 2, channels)) {
    return false;
  }
  s.rate = static_cast<uint32_t>(rate);
  s.channels = static_cast<uint16_t>(channels);
  if (!rb::IsKnownSound(s)) return false;
  o.rebuild.sound = s;
  return true;
}

// Reads argv[2..]: options, then the file as the last argument. "" on success, else the problem.
std::string ParseOptions(int argc, char** argv, Options& o) {
  int i = 2;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string option = argv[i];
    if (option == "--dry-run") {
      o.dryRun = true;
      continue;
    }
    if (i + 1 >= argc) return option + " needs a value";
    const char* value = argv[++i];
    unsigned long number = 0;
    if (option == "--like") {
      o.like = value;
    } else if (option == "--fps") {
      char* end = nullptr;
      double& fps = o.rebuild.fps;
      fps = std::strtod(value, &end);
      if (end == value || *end != '\0' || !(fps > 0 && fps <= kMaxFps)) {
        return "--fps takes a frame rate above 0 and up to 1000, not " + std::string(value);
      }
    } else if (option == "--size") {
      if (!ParseSize(value, o)) return "--size takes WIDTHxHEIGHT, such as 64x49, not " + std::string(value);
    } else if (option == "--depth") {
      // The depths of a sample description: 1 to 32 bits, and 33, 34, 36 and 40 for grey
      // pictures of 1, 2, 4 and 8 bits.
      if (!ParseNumber(value, 40, number) ||
          (number != 1 && number != 2 && number != 4 && number != 8 && number != 16 &&
           number != 24 && number != 32 && number != 33 && number != 34 && number != 36 &&
           number != 40)) {
        return "--depth takes 1, 2, 4, 8, 16, 24 or 32, or 33, 34, 36 or 40 for grey, not " +
               std::string(value);
      }
      o.rebuild.depth = static_cast<uint16_t>(number & kDepthBits);
      o.rebuild.grey = number > 32;
    } else if (option == "--colors") {
      const std::string v = value;
      rb::ColourChoice& c = o.rebuild.colours;
      c = v == "grey" ? rb::ColourChoice::kGrey : v == "standard" ? rb::ColourChoice::kStandard
          : v == "sibling" ? rb::ColourChoice::kSibling : rb::ColourChoice::kJudged;
      if (c == rb::ColourChoice::kJudged) return "--colors takes grey, standard or sibling, not " + v;
    } else if (option == "--sound") {
      if (!ParseSound(value, o)) {
        return "--sound takes raw, twos or ima4, a rate and 1 or 2 channels (twos:22050:1), not " +
               std::string(value);
      }
    } else {
      return "unknown option " + option;
    }
  }
  if (i != argc - 1) return i >= argc ? "no file to rebuild was named" : "the file must come last";
  o.file = argv[i];
  return "";
}

void ListPieces(const rb::ScanResult& scan) {
  std::size_t f = 0, s = 0;
  while (f < scan.frames.size() || s < scan.soundRuns.size()) {
    const bool frame = s >= scan.soundRuns.size() ||
                       (f < scan.frames.size() && scan.frames[f].offset < scan.soundRuns[s].offset);
    const rb::Piece& p = frame ? scan.frames[f++] : scan.soundRuns[s++];
    Sink streams;
    streams.Err(std::string("  ") + (frame ? "frame " : "sound ") + std::to_string(frame ? f : s) +
                ": " + std::to_string(p.length) + " bytes at " + std::to_string(p.offset) + "\n");
  }
}

// Moves the file to its .bak name and flattens from there into the .mov name, the data fork
// read where it lies in it (inside its wrapper, when it came in one).
int Write(const Options& o, const std::vector<uint8_t>& moov, const rb::OrphanFork& fork) {
  const pipeline::FileName file(o.file);
  const std::string backup = file.WithExtension("bak").str();
  const std::string output = file.WithExtension("mov").str();
  if (CompareNoCase(backup.c_str(), o.file.c_str()) == 0) {
    return Refuse(o.file + ": a rebuild keeps the file as .bak; rename it and try again");
  }
  if (!aside::OutputIsFree(file, pipeline::FileName(output))) return Refuse(movie::InTheWay(output));
  auto model = movie::ParseMovieAtom(moov, movie::BaseName(o.file) + " (rebuilt)");
  if (!model) return Refuse(model.error().reason);
  if (const std::string why = aside::MoveAside(file, pipeline::FileName(backup)); !why.empty())
    return Refuse(why);
  movie::MediaSource media{.dataForkPath = backup, .movieDirectory = movie::DirectoryName(backup)};
  if (!fork.wrapper.empty()) media.dataForkRanges = fork.slices.ranges;
  auto status = movie::FlattenMovieTo(*model, media, output, nullptr);
  const std::string kept = (fork.wrapper.empty() ? "the data fork" : o.file) + " is kept as " + backup;
  if (!status) return Refuse(status.error().reason + " (" + kept + ")");
  Say("wrote " + output + "; " + kept);
  return ExitSuccess;
}

// Scans the data fork and plans its movie, saying every step on standard error: the movie
// atom, or the reason none is made.
movie::Result<std::vector<uint8_t>> Rebuilt(const std::vector<uint8_t>& fork, const Options& o,
                                            const rb::RebuildOptions& options,
                                            const std::optional<rb::Sibling>& sibling,
                                            const std::string& name) {
  const rb::RebuildPlan plan = rb::PlanRebuild(fork, options, sibling, name);
  for (const std::string& line : plan.said) Say(line);
  if (o.dryRun && plan.scanned) {
    for (const rb::Reading& r : plan.scan.readings) {
      char score[32];
      std::snprintf(score, sizeof score, "%.3f", r.score);
      Sink streams;
      streams.Err("  reading: " + std::to_string(unsigned{r.depth}) + " bits at " +
                  std::to_string(r.width) + "x" + std::to_string(r.height) + ", score " + score +
                  "\n");
    }
    ListPieces(plan.scan);
  }
  MOVIE_TRY(plan.status);
  return rb::BuildMovieAtom(plan.movie);
}

void SaySibling(const rb::Sibling& sibling) {
  Say("sibling " + sibling.name + (sibling.video ? ": video '" + FourCCText(sibling.video->codec) + "'" : ": no video") +
      (sibling.sound ? ", sound '" + FourCCText(sibling.sound->format.format) + "'" : ", no sound"));
}

// ---------------------------------------------------------------------------------------------
// A disk image: every orphan on it (a file that is no movie, whose data fork starts with media)
// is rebuilt, with a complete movie of the same codec in its folder of the volume as sibling,
// and written where the image's conversion writes its movies. The image is only read.

// A movie on the image as a sibling, or nothing when it lends nothing.
std::optional<rb::Sibling> ImageSibling(const pipeline::MacFile& file) {
  auto data = file.data.Open();
  if (!data) return std::nullopt;
  std::optional<movie::ResourceFork> fork;
  if (file.resource && file.resource->size() != 0) {
    if (auto holder = file.resource->Open()) {
      if (auto parsed = movie::ResourceFork::Read(*holder, file.shown)) fork = std::move(parsed).value();
    }
  }
  auto sibling = rb::ReadSiblingForks(*data, fork ? &*fork : nullptr, file.shown);
  if (!sibling || !*sibling || !(*sibling)->video) return std::nullopt;
  return std::move(*sibling).value();
}

int RebuildImage(const Options& o, const pipeline::Recognised& image, const std::string& shown) {
  int rebuilt = 0, refused = 0, there = 0;
  for (const pipeline::ImageMovie& orphan : image.orphans) {
    const std::string& name = orphan.name;
    const std::string& output = orphan.outputPath;
    // One rebuilt before is done: told once the rebuilt movie shows the file there to be it.
    const bool outputThere =
        !o.dryRun && platform::CurrentDisk().Kind(output) != platform::EntryKind::kNone;
    auto fork = rb::ReadWhole(orphan.file.data, rb::kMaxDataForkSize, name);
    if (!fork) {
      Say("not rebuilt: " + name + ": " + fork.error().reason);
      ++refused;
      continue;
    }
    // A file of a movie's type may hold its media bare, without an 'mdat'.
    rb::RebuildOptions options = o.rebuild;
    options.mediaFromStart = orphan.file.info.type == pipeline::kMovieFileType;
    // The sibling: of the movies of the same folder of the volume, the one the frames bear out
    // best (plan.h).
    std::vector<rb::Sibling> candidates;
    for (const pipeline::ImageMovie& m : image.movies) {
      if (m.outputFolder != orphan.outputFolder) continue;
      if (auto sibling = ImageSibling(m.file)) candidates.push_back(std::move(*sibling));
    }
    std::optional<rb::Sibling> sibling;
    if (auto best = rb::BestSibling(*fork, options, candidates, name)) sibling = std::move(candidates[*best]);
    if (sibling) SaySibling(*sibling);
    auto moov = Rebuilt(*fork, o, options, sibling, name);
    if (!moov && outputThere) {
      // Rebuilt before with other options, as likely as not: kept, and done.
      Say(output + " is there already and is kept");
      ++there;
      continue;
    }
    if (!moov) {
      Say("not rebuilt: " + moov.error().reason);
      ++refused;
      continue;
    }
    if (o.dryRun) continue;
    auto model = movie::ParseMovieAtom(*moov, name + " (rebuilt)");
    if (outputThere) {
      // A run before rebuilt it when the file there is this movie by its length and head;
      // anything else is another's, kept.
      auto data = orphan.file.data.Open();
      if (model && data && pipeline::IsMovieFlattenedFrom(*model, *data, output)) {
        Say(output + " is there already and is kept");
        ++there;
      } else {
        Say("not rebuilt: " + movie::InTheWay(output, " and is not this movie"));
        ++refused;
      }
      continue;
    }
    movie::Status written = model ? pipeline::MakeFoldersBelow(image.volumeBase, orphan.outputFolder)
                                  : movie::Status(model.error());
    if (written) {
      movie::MediaSource media;
      media.dataForkPath = orphan.file.data.path;
      media.dataForkRanges = orphan.file.data.ranges;
      media.dataForkBase = orphan.file.data.view.get();
      media.findExternal = [](const std::string&) -> std::optional<movie::MediaSource::InPlace> {
        return std::nullopt;
      };
      written = movie::FlattenMovieTo(*model, media, output, nullptr, /*replace=*/false);
    }
    if (!written) {
      Say("not rebuilt: " + written.error().reason);
      ++refused;
      continue;
    }
    Say("wrote " + output);
    ++rebuilt;
  }
  if (image.orphans.empty()) {
    PrintText("no orphans on " + shown + ": no file of it holds media without its movie\n");
    return ExitConversionFailed;
  }
  PrintText(std::to_string(rebuilt) + " orphans rebuilt into " + image.volumeFolder + "/" +
            (there ? ", " + std::to_string(there) + " already there" : std::string()) +
            (refused ? ", " + std::to_string(refused) + " refused" : std::string()) +
            (o.dryRun ? " (dry run: nothing written)" : "") + "\n");
  return refused ? ExitConversionFailed : ExitSuccess;
}

}  // namespace

int RunRebuild(int argc, char** argv) {
  Options o;
  const std::string problem = ParseOptions(argc, argv, o);
  if (!problem.empty()) return Usage(problem);
  const std::string name = movie::BaseName(o.file);

  auto recognised = pipeline::Recognise(o.file);
  if (recognised && recognised->kind == pipeline::Recognised::Kind::kVolume) {
    if (!o.like.empty()) return Refuse("a disk image's orphans take their siblings from the image; --like is not for it");
    return RebuildImage(o, *recognised, o.file);
  }
  std::optional<rb::Sibling> sibling;
  if (!o.like.empty()) {
    auto read = rb::ReadSiblingFile(o.like);
    if (!read) return Refuse("the sibling " + read.error().reason);
    sibling = std::move(read).value();
    SaySibling(*sibling);
  }
  auto fork = rb::ReadOrphanFork(o.file);
  if (!fork) return Refuse(fork.error().reason);
  rb::RebuildOptions options = o.rebuild;
  if (!fork->wrapper.empty()) {
    Say(name + ": the data fork is the one in its " + fork->wrapper + " wrapper");
    // A file of a movie's type may hold its media bare, without an 'mdat'.
    options.mediaFromStart = fork->movieType;
  }
  auto moov = Rebuilt(fork->bytes, o, options, sibling, name);
  if (!moov) return Refuse(moov.error().reason);
  if (o.dryRun) {
    Say("dry run: nothing written");
    return ExitSuccess;
  }
  return Write(o, *moov, *fork);
}
