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
// A sample description's depth: the bits a pixel, and the flag of a grey picture.
constexpr uint16_t kDepthBits = 0x1F;
constexpr uint16_t kGreyFlag = 0x20;

struct Options {
  std::string like;
  double fps = 0;
  uint32_t width = 0, height = 0;
  uint16_t depth = 0;  // bits a pixel
  bool grey = false;   // --depth named a grey depth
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
      // The depths of a sample description: 1 to 32 bits, and 33, 34, 36 and 40 for grey
      // pictures of 1, 2, 4 and 8 bits.
      if (!ParseNumber(value, 40, number) ||
          (number != 1 && number != 2 && number != 4 && number != 8 && number != 16 &&
           number != 24 && number != 32 && number != 33 && number != 34 && number != 36 &&
           number != 40)) {
        return "--depth takes 1, 2, 4, 8, 16, 24 or 32, or 33, 34, 36 or 40 for grey, not " +
               std::string(value);
      }
      o.depth = static_cast<uint16_t>(number & kDepthBits);
      o.grey = number > 32;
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

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Scans with what the user gave and what the sibling lends (which the scan judges), and with
// the sibling's sound unless the user named one; when the sibling's sound does not fit the
// stretches between the frames, again without it.
movie::Result<rb::ScanResult> Scan(const std::vector<uint8_t>& fork, const Options& o,
                                   const std::optional<rb::Sibling>& sibling,
                                   const std::string& name, std::optional<rb::SoundFormat>& sound) {
  rb::ScanRequest q;
  q.width = o.width;
  q.height = o.height;
  q.depth = o.depth;
  q.sound = o.sound;
  if (sibling && sibling->video) {
    q.sibling.width = sibling->video->width;
    q.sibling.height = sibling->video->height;
    q.sibling.depth = sibling->video->depth & kDepthBits;
  }
  const bool lentSound = !q.sound && sibling && sibling->sound && rb::IsKnownSound(sibling->sound->format);
  if (lentSound) {
    q.sound = sibling->sound->format;
    Say("the sound is taken as the sibling's: '" + FourCCText(q.sound->format) + "', " +
        std::to_string(q.sound->rate) + " Hz, " + std::to_string(q.sound->channels) + " channel(s)");
  }
  auto scan = rb::ScanDataFork(fork, q, name);
  if (lentSound && (!scan || !scan->stray.empty())) {
    Say("the sibling's sound is not borne out (" + (scan ? scan->stray : scan.error().reason) +
        "): scanned again without it");
    q.sound.reset();
    scan = rb::ScanDataFork(fork, q, name);
  }
  sound = q.sound;
  return scan;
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

// The depth field and colour table. A grey depth given is taken as it is. Otherwise the table
// is the sibling's where its depth is the same (its own table, the standard one or the grey
// ramp), else the standard Macintosh table for the depth; and the grey ramp is judged against
// it by the pictures each gives: the smoother is taken, the table unless the grey ramp is
// clearly smoother.
void Colours(const Options& o, const rb::ScanResult& scan, std::span<const uint8_t> media,
             const std::optional<rb::Sibling>& sibling, rb::VideoPlan& v) {
  v.depth = scan.depth;
  if (scan.depth > 8 || scan.codec == movie::FourCC("cvid") || scan.codec == movie::FourCC("rpza")) return;
  if (o.grey) {
    v.depth = static_cast<uint16_t>(scan.depth | kGreyFlag);
    Say("the picture is grey, as given (depth " + std::to_string(v.depth) + ")");
    return;
  }
  rb::ColourTable table = rb::StandardColours(scan.depth);
  std::string source = "the standard Macintosh table for " + std::to_string(scan.depth) + " bits";
  bool siblingGrey = false;
  if (sibling && sibling->video && (sibling->video->depth & kDepthBits) == scan.depth) {
    const rb::SiblingVideo& s = *sibling->video;
    siblingGrey = (s.depth & kGreyFlag) != 0 && s.colorTableId != 0;
    if (s.colorTableId == 0) {
      rb::ColourTable own = rb::ParseColourTable(s.colorTable);
      if (!own.empty()) {
        table = std::move(own);
        v.colorTableId = 0;
        v.colorTable = s.colorTable;
        source = "the sibling's own colour table";
      }
    } else if (!siblingGrey) {
      source = "the sibling's, the standard Macintosh table for " + std::to_string(scan.depth) + " bits";
    }
  }
  const double tableScore = rb::Roughness(media, scan.pixels, scan.depth, table);
  const double greyScore = rb::Roughness(media, scan.pixels, scan.depth, rb::GreyRamp(scan.depth));
  const std::string scores = " (roughness " + Fixed(greyScore) + " grey, " + Fixed(tableScore) +
                             " in colour; lower is smoother)";
  // The sibling's grey ramp holds unless the colour table is clearly smoother, and the other
  // way round.
  const bool grey = siblingGrey ? !(tableScore < greyScore * rb::kGreyClearlySmoother)
                                : greyScore < tableScore * rb::kGreyClearlySmoother;
  if (grey) {
    v.depth = static_cast<uint16_t>(scan.depth | kGreyFlag);
    v.colorTableId = -1;
    v.colorTable.clear();
    Say("the colour table is the grey ramp of " + std::to_string(scan.depth) + " bits" +
        (siblingGrey ? ", as the sibling's" : ", its picture is the smoother") + scores);
    return;
  }
  if (siblingGrey) {
    Say("the sibling's grey ramp is not borne out: the colour table gives the smoother picture" + scores);
    source = "the standard Macintosh table for " + std::to_string(scan.depth) + " bits";
  }
  Say("the colour table is " + source + scores);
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
  auto status = movie::FlattenMovieTo(*model, media, output, nullptr);
  if (!status) return Refuse(status.error().reason + " (the data fork is kept as " + backup + ")");
  Say("wrote " + output + "; the data fork is kept as " + backup);
  return ExitSuccess;
}

// Scans the data fork and plans its movie, saying every step on standard error: the movie
// atom, or the reason none is made.
movie::Result<std::vector<uint8_t>> Rebuilt(const std::vector<uint8_t>& fork, const Options& o,
                                            const std::optional<rb::Sibling>& sibling,
                                            const std::string& name) {
  std::optional<rb::SoundFormat> scannedSound;
  auto scan = Scan(fork, o, sibling, name, scannedSound);
  MOVIE_TRY(scan);
  for (const std::string& line : scan->learnt) Say(name + ": " + line);
  if (o.dryRun) {
    for (const rb::Reading& r : scan->readings) {
      std::fprintf(stderr, "  reading: %u bits at %ux%u, score %.3f\n", unsigned{r.depth}, r.width,
                   r.height, r.score);
    }
    ListPieces(*scan);
  }
  MOVIE_TRY(rb::Refusal(*scan, name));

  rb::MoviePlan plan;
  rb::VideoPlan& v = plan.video;
  v.codec = scan->codec;
  v.width = scan->width;
  v.height = scan->height;
  v.frames = scan->frames;
  const std::span<const uint8_t> media(fork.data() + scan->mediaOffset,
                                       static_cast<std::size_t>(scan->mediaLength));
  Colours(o, *scan, scan->pictures.empty() ? media : std::span<const uint8_t>(scan->pictures),
          sibling, v);
  std::optional<rb::SoundFormat> sound;
  if (!scan->soundRuns.empty()) {
    rb::SoundPlan s;
    s.runs = scan->soundRuns;
    if (o.sound || !sibling || !sibling->sound) {
      s.format = *scannedSound;
      s.description = rb::SoundDescription(s.format);
    } else {
      s.format = sibling->sound->format;
      s.description = sibling->sound->description;
    }
    sound = s.format;
    plan.sound = std::move(s);
  }
  std::string need;
  if (!Timing(o, *scan, sibling, sound, v, need)) return movie::Fail(paramErr, name + ": needs " + need);
  if (sibling && sibling->timeScale) plan.timeScale = sibling->timeScale;
  Say(name + ": a movie of " + std::to_string(v.frames.size()) + " '" + FourCCText(v.codec) +
      "' frames of " + Size(v.width, v.height) + " at " + std::to_string(scan->depth) + " bits" +
      ((v.depth & kGreyFlag) ? " grey" : "") +
      (plan.sound ? ", with " + std::to_string(plan.sound->runs.size()) + " chunks of sound" : ", without sound"));
  return rb::BuildMovieAtom(plan);
}

void SaySibling(const rb::Sibling& sibling) {
  Say("sibling " + sibling.name + (sibling.video ? ": video '" + FourCCText(sibling.video->codec) + "'" : ": no video") +
      (sibling.sound ? ", sound '" + FourCCText(sibling.sound->format.format) + "'" : ", no sound"));
}

// ---------------------------------------------------------------------------------------------
// A disk image: every orphan on it (a file that is no movie, whose data fork starts with media)
// is rebuilt, with a complete movie of the same codec in its folder of the volume as sibling,
// and written where the image's conversion writes its movies. The image is only read.

// The bytes of a fork read in place, whole, up to cap.
movie::Result<std::vector<uint8_t>> ReadWhole(const pipeline::Slices& slices, uint64_t cap,
                                              const std::string& name) {
  if (slices.size() > cap)
    return movie::Fail(memFullErr,
                       name + ": " +
                           movie::LargerThanCap("a data fork", slices.size(), cap, "rebuilds"));
  auto file = slices.Open();
  MOVIE_TRY(file);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(slices.size()));
  MOVIE_TRY(file->ReadExactAt(0, bytes));
  return bytes;
}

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

int RebuildImage(const Options& o, const pipeline::Recognised& image) {
  int rebuilt = 0, refused = 0, there = 0;
  for (const pipeline::ImageMovie& orphan : image.orphans) {
    const std::string& name = orphan.name;
    auto fork = ReadWhole(orphan.file.data, rb::kMaxDataForkSize, name);
    if (!fork) {
      Say("not rebuilt: " + name + ": " + fork.error().reason);
      ++refused;
      continue;
    }
    // The sibling: a movie of the same folder whose video has the codec the frames show (raw
    // frames, which show none, take a raw movie's).
    auto plain = rb::ScanDataFork(*fork, {}, name);
    const uint32_t codec = plain && !plain->frames.empty() ? plain->codec : movie::FourCC("raw ");
    std::optional<rb::Sibling> sibling;
    for (const pipeline::ImageMovie& m : image.movies) {
      if (m.outputFolder != orphan.outputFolder) continue;
      sibling = ImageSibling(m.file);
      if (sibling && sibling->video->codec == codec) break;
      sibling.reset();
    }
    if (sibling) SaySibling(*sibling);
    auto moov = Rebuilt(*fork, o, sibling, name);
    if (!moov) {
      Say("not rebuilt: " + moov.error().reason);
      ++refused;
      continue;
    }
    const std::string& output = orphan.outputPath;
    if (o.dryRun) continue;
    auto model = movie::ParseMovieAtom(*moov, name + " (rebuilt)");
    if (platform::CurrentDisk().Kind(output) != platform::EntryKind::kNone) {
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
  std::printf("%d orphans rebuilt into %s/%s%s%s\n", rebuilt, image.volumeFolder.c_str(),
              there ? (", " + std::to_string(there) + " already there").c_str() : "",
              refused ? (", " + std::to_string(refused) + " refused").c_str() : "",
              o.dryRun ? " (dry run: nothing written)" : "");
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
    return RebuildImage(o, *recognised);
  }
  std::optional<rb::Sibling> sibling;
  if (!o.like.empty()) {
    auto read = rb::ReadSiblingFile(o.like);
    if (!read) return Refuse("the sibling " + read.error().reason);
    sibling = std::move(read).value();
    SaySibling(*sibling);
  }
  auto fork = rb::ReadDataFork(o.file);
  if (!fork) return Refuse(fork.error().reason);
  auto moov = Rebuilt(*fork, o, sibling, name);
  if (!moov) return Refuse(moov.error().reason);
  if (o.dryRun) {
    Say("dry run: nothing written");
    return ExitSuccess;
  }
  return Write(o, *moov);
}
