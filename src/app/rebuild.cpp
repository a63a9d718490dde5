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
#include <string>
#include <vector>

#include "atoms.h"
#include "driver.h"
#include "file_names.h"
#include "file.h"
#include "disk.h"
#include "flatten.h"
#include "parsed_movie.h"
#include "moov_builder.h"
#include "scan.h"
#include "sibling.h"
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

struct Options {
  std::string like;
  double fps = 0;
  uint32_t width = 0, height = 0;
  uint16_t depth = 0;
  std::optional<rb::SoundFormat> sound;
  bool dryRun = false;
  std::string file;
};

void Say(const std::string& text) { std::fprintf(stderr, "kestrune: %s\n", text.c_str()); }

int Refuse(const std::string& reason) {
  Say("not rebuilt: " + reason);
  return ExitConversionFailed;
}

int Usage(const std::string& problem) {
  Say(problem);
  std::fprintf(stderr,
               "usage: kestrune --rebuild [--like SIBLING] [--fps N] [--size WxH] [--depth D]\n"
               "                [--sound raw|twos|ima4:RATE[:CHANNELS]] [--dry-run] FILE\n");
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
  o.width = static_cast<uint32_t>(w);
  o.height = static_cast<uint32_t>(h);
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
  o.sound = s;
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
      o.fps = std::strtod(value, &end);
      if (end == value || *end != '\0' || !(o.fps > 0 && o.fps <= kMaxFps)) {
        return "--fps takes a frame rate above 0 and up to 1000, not " + std::string(value);
      }
    } else if (option == "--size") {
      if (!ParseSize(value, o)) return "--size takes WIDTHxHEIGHT, such as 64x49, not " + std::string(value);
    } else if (option == "--depth") {
      if (!ParseNumber(value, 32, number) ||
          (number != 2 && number != 4 && number != 8 && number != 16 && number != 24 && number != 32)) {
        return "--depth takes 2, 4, 8, 16, 24 or 32, not " + std::string(value);
      }
      o.depth = static_cast<uint16_t>(number);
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

std::string WithExtension(const std::string& path, const char* ext) {
  std::vector<char> buffer(path.begin(), path.end());
  buffer.resize(path.size() + 5, '\0');
  return ChangeFileExtension(buffer.data(), ext);
}

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Scans with what the user gave; what is still missing is then taken from the sibling, if it
// has it, and the scan repeated.
movie::Result<rb::ScanResult> Scan(const std::vector<uint8_t>& fork, const Options& o,
                                   const std::optional<rb::Sibling>& sibling,
                                   const std::string& name) {
  rb::ScanRequest q;
  q.width = o.width;
  q.height = o.height;
  q.depth = o.depth;
  q.sound = o.sound;
  if (!q.sound && sibling && sibling->sound && rb::IsKnownSound(sibling->sound->format)) {
    q.sound = sibling->sound->format;
    Say("the sound is taken as the sibling's: '" + FourCCText(q.sound->format) + "', " +
        std::to_string(q.sound->rate) + " Hz, " + std::to_string(q.sound->channels) + " channel(s)");
  }
  auto scan = rb::ScanDataFork(fork, q, name);
  if (!sibling || !sibling->video || (scan && scan->needs.empty())) return scan;
  const rb::SiblingVideo& v = *sibling->video;
  // Raw frames the bytes do not show the layout of are found only with a size and depth.
  const uint32_t codec = scan ? scan->codec : v.codec == movie::FourCC("raw ") ? v.codec : 0;
  bool lent = false;
  if (!q.depth && v.depth && codec == v.codec) {
    q.depth = v.depth & 0x1F;
    Say("the depth is taken as the sibling's: " + std::to_string(q.depth) + " bits");
    lent = true;
  }
  if (!q.width && v.width && v.height && codec == v.codec) {
    q.width = v.width;
    q.height = v.height;
    Say("the picture size is taken as the sibling's: " + Size(v.width, v.height));
    lent = true;
  }
  return lent ? rb::ScanDataFork(fork, q, name) : scan;
}

// The frames' timing: --fps, else the length of the sound, else the sibling's frame rate.
bool Timing(const Options& o, const rb::ScanResult& scan, const std::optional<rb::Sibling>& sibling,
            const std::optional<rb::SoundFormat>& sound, rb::VideoPlan& v, std::string& need) {
  const uint64_t n = scan.frames.size();
  if (o.fps > 0) {
    v.timeScale = rb::kDefaultTimeScale;
    v.duration = static_cast<uint64_t>(std::llround(static_cast<double>(n) * v.timeScale / o.fps));
    Say("the frame rate is " + std::to_string(o.fps) + " a second, as given; time scale " +
        std::to_string(v.timeScale));
    return true;
  }
  if (sound && !scan.soundRuns.empty()) {
    uint64_t frames = 0;
    for (const rb::Piece& run : scan.soundRuns) frames += rb::SoundFrames(*sound, run.length);
    v.timeScale = sound->rate;
    v.duration = frames;
    Say("the movie lasts as long as its sound, " + std::to_string(frames) + " sample frames at " +
        std::to_string(sound->rate) + " Hz: " +
        std::to_string(static_cast<double>(n) * sound->rate / static_cast<double>(frames)) +
        " frames a second on average");
    return true;
  }
  if (sibling && sibling->video && sibling->video->timeScale && sibling->video->frameDuration) {
    v.timeScale = sibling->video->timeScale;
    v.duration = n * sibling->video->frameDuration;
    Say("the frame rate is taken as the sibling's: a frame every " +
        std::to_string(sibling->video->frameDuration) + "/" + std::to_string(v.timeScale) +
        " of a second");
    return true;
  }
  need = "the frame rate (--fps N): without sound the data does not tell it";
  return false;
}

// The depth field and colour table: the sibling's where its depth is the same, else the
// standard Macintosh table for the depth.
void Colours(const rb::ScanResult& scan, const std::optional<rb::Sibling>& sibling, rb::VideoPlan& v) {
  v.depth = scan.depth;
  if (scan.depth > 8 || scan.codec == movie::FourCC("cvid") || scan.codec == movie::FourCC("rpza")) return;
  if (sibling && sibling->video && (sibling->video->depth & 0x1F) == scan.depth &&
      sibling->video->codec == scan.codec) {
    v.depth = sibling->video->depth;
    v.colorTableId = sibling->video->colorTableId;
    v.colorTable = sibling->video->colorTable;
    Say("the depth field and colour table are the sibling's (depth " + std::to_string(v.depth) +
        (v.colorTableId == 0 ? ", its own colour table)" : ", the standard table)"));
    return;
  }
  v.colorTableId = -1;
  Say("the colour table is assumed to be the standard Macintosh table for " +
      std::to_string(scan.depth) + " bits (the data does not hold one)");
}

void ListPieces(const rb::ScanResult& scan) {
  std::size_t f = 0, s = 0;
  while (f < scan.frames.size() || s < scan.soundRuns.size()) {
    const bool frame = s >= scan.soundRuns.size() ||
                       (f < scan.frames.size() && scan.frames[f].offset < scan.soundRuns[s].offset);
    const rb::Piece& p = frame ? scan.frames[f++] : scan.soundRuns[s++];
    std::fprintf(stderr, "  %s %zu: %llu bytes at %llu\n", frame ? "frame" : "sound",
                 frame ? f : s, static_cast<unsigned long long>(p.length),
                 static_cast<unsigned long long>(p.offset));
  }
}

// Moves the file to its .bak name and flattens from there into the .mov name.
int Write(const Options& o, const std::vector<uint8_t>& moov) {
  const std::string backup = WithExtension(o.file, "bak");
  const std::string output = WithExtension(o.file, "mov");
  if (CompareNoCase(backup.c_str(), o.file.c_str()) == 0) {
    return Refuse(o.file + ": a rebuild keeps the file as .bak; rename it and try again");
  }
  if (output != o.file && platform::CurrentDisk().Exists(output)) {
    return Refuse(output + " already exists; move it away and try again");
  }
  auto model = movie::ParseMovieAtom(moov, movie::BaseName(o.file) + " (rebuilt)");
  if (!model) return Refuse(model.error().reason);
  const platform::IoStatus moved = platform::CurrentDisk().RenameNoReplace(o.file, backup);
  if (moved.code == platform::Errc::kExists)
    return Refuse(backup + " already exists; move it away and try again");
  if (!moved.ok())
    return Refuse(o.file + " could not be renamed to " + backup + ": " + platform::Describe(moved));
  movie::MediaSource media{backup, movie::DirectoryName(backup)};
  auto status = movie::FlattenMovieTo(*model, media, output, nullptr);
  if (!status) return Refuse(status.error().reason + " (the data fork is kept as " + backup + ")");
  Say("wrote " + output + "; the data fork is kept as " + backup);
  return ExitSuccess;
}

}  // namespace

int RunRebuild(int argc, char** argv) {
  Options o;
  const std::string problem = ParseOptions(argc, argv, o);
  if (!problem.empty()) return Usage(problem);
  const std::string name = movie::BaseName(o.file);

  std::optional<rb::Sibling> sibling;
  if (!o.like.empty()) {
    auto read = rb::ReadSiblingFile(o.like);
    if (!read) return Refuse("the sibling " + read.error().reason);
    sibling = std::move(read).value();
    Say("sibling " + sibling->name + (sibling->video ? ": video '" + FourCCText(sibling->video->codec) + "'" : ": no video") +
        (sibling->sound ? ", sound '" + FourCCText(sibling->sound->format.format) + "'" : ", no sound"));
  }
  auto fork = rb::ReadDataFork(o.file);
  if (!fork) return Refuse(fork.error().reason);
  auto scan = Scan(*fork, o, sibling, name);
  if (!scan) return Refuse(scan.error().reason);
  for (const std::string& line : scan->learnt) Say(name + ": " + line);
  if (o.dryRun) ListPieces(*scan);
  if (auto refusal = rb::Refusal(*scan, name); !refusal) return Refuse(refusal.error().reason);

  rb::MoviePlan plan;
  rb::VideoPlan& v = plan.video;
  v.codec = scan->codec;
  v.width = scan->width;
  v.height = scan->height;
  v.frames = scan->frames;
  Colours(*scan, sibling, v);
  std::optional<rb::SoundFormat> sound;
  if (!scan->soundRuns.empty()) {
    rb::SoundPlan s;
    s.runs = scan->soundRuns;
    if (o.sound) {
      s.format = *o.sound;
      s.description = rb::SoundDescription(s.format);
    } else {
      s.format = sibling->sound->format;
      s.description = sibling->sound->description;
    }
    sound = s.format;
    plan.sound = std::move(s);
  }
  std::string need;
  if (!Timing(o, *scan, sibling, sound, v, need)) return Refuse(name + ": needs " + need);
  if (sibling && sibling->timeScale) plan.timeScale = sibling->timeScale;
  Say(name + ": a movie of " + std::to_string(v.frames.size()) + " '" + FourCCText(v.codec) +
      "' frames of " + Size(v.width, v.height) + " at " + std::to_string(scan->depth) + " bits" +
      (plan.sound ? ", with " + std::to_string(plan.sound->runs.size()) + " chunks of sound" : ", without sound"));
  if (o.dryRun) {
    Say("dry run: nothing written");
    return ExitSuccess;
  }
  return Write(o, rb::BuildMovieAtom(plan));
}
