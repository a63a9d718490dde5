// The scan (see scan.h): the top-level atoms of the data fork up to its 'mdat', then the media
// walked with each codec's walker in turn; the walk that finds the most frame bytes is taken.
#include "scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <new>
#include <tuple>

#include "atoms.h"
#include "file.h"
#include "reasons.h"
#include "result_codes.h"
#include "reader.h"

namespace movie::rebuild {
namespace {


struct Media {
  uint64_t offset = 0;
  std::span<const uint8_t> bytes;
};

// The body of the first top-level 'mdat' (size 0: to the end of the file, as Macintosh data
// forks have it), else where asked the whole data fork. A movie atom anywhere means there is
// nothing to rebuild.
Result<Media> FindMedia(std::span<const uint8_t> fork, bool fromStart, const std::string& name) {
  std::optional<Media> media;
  for (const TopAtom& atom : TopLevelAtoms(fork)) {
    if (atom.type == FourCC("moov")) {
      return Fail(invalidMovie, name + ": the data fork holds a movie atom already; it needs no "
                                       "rebuilding, convert it as it is");
    }
    if (atom.type == FourCC("mdat") && !media) {
      const uint64_t start = atom.offset + atom.header;
      media = Media{start, fork.subspan(static_cast<std::size_t>(start),
                                        static_cast<std::size_t>(atom.size - atom.header))};
    }
  }
  if (!media && fromStart) media = Media{0, fork};
  if (!media) return Fail(invalidMovie, name + ": the data fork does not hold an 'mdat' atom of media");
  return *media;
}

// What one walk of the media found.
struct Walk {
  std::vector<Piece> frames;
  std::vector<Piece> sound;
  uint64_t frameBytes = 0;
  uint32_t width = 0, height = 0, blocks = 0;
  bool tooMany = false;
  std::optional<uint64_t> badAt;  // a stretch that is neither frame nor the known sound
};

void Extend(std::vector<Piece>& runs, uint64_t offset, uint64_t length) {
  if (!runs.empty() && runs.back().offset + runs.back().length == offset) {
    runs.back().length += length;
  } else {
    runs.push_back({offset, length});
  }
}

Walk WalkMedia(const Media& media, Walker& walker, const std::optional<SoundFormat>& sound) {
  Walk walk;
  const std::span<const uint8_t> m = media.bytes;
  std::size_t pos = 0;
  bool afterFrame = true;
  bool lost = false;  // in bytes that are neither, until the next frame
  while (pos < m.size()) {
    if (auto facts = walker.TryFrame(m.subspan(pos), afterFrame)) {
      if (walk.frames.size() == kMaxFrames) {
        walk.tooMany = true;
        return walk;
      }
      walker.Accept(*facts);
      walk.frames.push_back({media.offset + pos, facts->length});
      walk.frameBytes += facts->length;
      walk.width = std::max(walk.width, facts->width);
      walk.height = std::max(walk.height, facts->height);
      if (walk.blocks == 0) walk.blocks = facts->blocks;
      pos += facts->length;
      afterFrame = true;
      lost = false;
      continue;
    }
    // Sound goes by whole blocks; past a stretch that is not the known sound either, the walk
    // goes on byte by byte to find where the frames resume.
    std::size_t step = sound && !lost ? SoundBlockBytes(*sound) : 1;
    if (sound && !lost && (step > m.size() - pos || !IsSoundBlock(*sound, m.subspan(pos)))) {
      if (!walk.badAt) walk.badAt = media.offset + pos;
      lost = true;
      step = 1;
    }
    if (walk.sound.size() == kMaxFrames) {
      walk.tooMany = true;
      return walk;
    }
    Extend(walk.sound, media.offset + pos, step);
    pos += step;
    // A whole block of the known sound ends where a frame may start as surely as after a frame.
    afterFrame = sound && !lost;
  }
  return walk;
}

// Frames that stand between more stretches of other data than there are frames are taken for
// chance finds in data of some other kind, unless those stretches are the known sound.
bool Plausible(const Walk& walk, bool soundKnown) {
  return !walk.frames.empty() && (soundKnown || walk.frames.size() >= walk.sound.size());
}

struct Candidate {
  std::function<std::unique_ptr<Walker>()> make;
  uint32_t rleUnit = 0;  // 'rle ': the bytes of its pixel group, or kOneBitUnit
};

// The walkers to try. The block codecs learn their block count from the first frame, so that
// a size given wrongly is reported as such.
std::vector<Candidate> Candidates(const ScanRequest& request) {
  constexpr uint32_t blocks = 0;
  const auto rle = [](uint32_t unit) {
    return Candidate{[unit] { return MakeRleWalker(unit, 0); }, unit};
  };
  const uint16_t d = request.depth;
  switch (request.codec) {
    case FourCC("cvid"): return {{MakeCinepakWalker}};
    case FourCC("rpza"): return {{[blocks] { return MakeRpzaWalker(blocks); }}};
    case FourCC("smc "): return {{[blocks] { return MakeSmcWalker(blocks); }}};
    case FourCC("rle "): {
      std::vector<Candidate> units;
      for (const uint32_t unit : RleUnits(d)) units.push_back(rle(unit));
      return units;
    }
    case 0:
      return {{MakeCinepakWalker}, {[blocks] { return MakeRpzaWalker(blocks); }},
              rle(4), rle(3), rle(2), {[blocks] { return MakeSmcWalker(blocks); }},
              rle(kOneBitUnit)};
    default: return {};
  }
}

// Which of two walks is the better account of the media: one without stray bytes, then one of
// two frames or more (a single 'frame' over most of the media is a chance find), then the one
// that gives more bytes to frames.
bool Better(const Walk& a, const Walk& b) {
  const auto rank = [](const Walk& w) {
    return std::make_tuple(!w.badAt.has_value(), w.frames.size() >= 2, w.frameBytes);
  };
  return rank(a) > rank(b);
}

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string Score(double score) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", score);
  return text;
}

double Shape(uint32_t w, uint32_t h) { return h ? static_cast<double>(w) / h : 0; }

// How far apart two shapes are, as a factor of 1 or more.
double ShapeFactor(double a, double b) { return a > b ? a / b : b / a; }

std::string Describe(const Reading& r) {
  return std::to_string(r.depth) + " bits at " + Size(r.width, r.height) + " (score " +
         Score(r.score) + ")";
}

class Scanner {
 public:
  Scanner(const ScanRequest& request, const std::string& name) : q_(request), name_(name) {}

  Result<ScanResult> Run(std::span<const uint8_t> fork) {
    auto media = FindMedia(fork, q_.mediaFromStart, name_);
    MOVIE_TRY(media);
    media_ = *media;
    out_.mediaOffset = media_.offset;
    out_.mediaLength = media_.bytes.size();
    if (media_.bytes.empty()) return Fail(invalidMovie, name_ + ": the 'mdat' atom is empty");
    if (q_.codec == FourCC("raw ")) return Raw();
    if (q_.codec != 0 && Candidates(q_).empty()) {
      return Fail(invalidMovie, name_ + ": frames of '" + FourCCText(q_.codec) +
                                    "' cannot be found in the data fork");
    }
    std::optional<Walk> best;
    Candidate chosen;
    for (const Candidate& c : Candidates(q_)) {
      auto walker = c.make();
      Walk walk = WalkMedia(media_, *walker, Sound());
      if (walk.tooMany) {
        return Fail(invalidMovie, name_ + ": more than " + std::to_string(kMaxFrames) +
                                      " frames or runs of sound, more than this tool rebuilds");
      }
      if (Plausible(walk, Sound().has_value()) && (!best || Better(walk, *best))) {
        best = std::move(walk);
        chosen = c;
        out_.codec = walker->codec();
      }
    }
    // Nothing compressed that accounts for every byte: raw frames, of the size and depth
    // given or lent when they divide the media, else of the layout the bytes show.
    // A single frame in media that are otherwise sound is a chance find as likely as not, and
    // so are block frames of another picture than the one given.
    const bool otherBlocks = best && best->blocks != 0 && q_.width && q_.height &&
                             best->blocks != BlockCount(q_.width, q_.height);
    const bool unexplained = !best || best->frames.size() < 2 || otherBlocks ||
                             (Sound() ? best->badAt.has_value() : !best->sound.empty());
    const bool lentWhole = LentFrameBytes() != 0;
    if (q_.codec == 0 && unexplained && ((q_.width && q_.height && q_.depth) || (Sound() && lentWhole)))
      return Raw();
    if (q_.codec == 0 && !Sound() && unexplained) {
      if (LentRawFrame() != 0) return Raw();
      if (!best && EstimateRawLayout(media_.bytes, SiblingShape(), 0)) return Raw();
    }
    if (!best) {
      return Fail(invalidMovie, name_ + ": no frame of a codec this tool knows ('cvid', 'rpza', "
                                        "'rle ', 'smc ', 'raw ') was found in the media; raw "
                                        "frames are found with --size and --depth, or --like a "
                                        "sibling of their size");
    }
    std::string irregular;
    if (Sound() && !best->badAt) irregular = Interleave(*best, chosen);
    Take(*best);
    if (!irregular.empty()) out_.stray = irregular;
    switch (out_.codec) {
      case FourCC("cvid"): out_.depth = 24; Picture(best->width, best->height); break;
      case FourCC("rpza"): out_.depth = 16; Blocks(best->blocks); break;
      case FourCC("smc "):
        out_.depth = 8;
        LentDepthNotFor(8);
        Blocks(best->blocks);
        out_.pictures = SmcPictures(media_.bytes, FramesInMedia(), out_.width, out_.height);
        break;
      default: Rle(*best, chosen.rleUnit); break;
    }
    return out_;
  }

 private:
  const std::optional<SoundFormat>& Sound() const { return q_.sound; }
  void Say(std::string line) { out_.learnt.push_back(std::move(line)); }
  double SiblingShape() const { return Shape(q_.sibling.width, q_.sibling.height); }

  std::vector<std::pair<std::size_t, std::size_t>> FramesInMedia() const {
    std::vector<std::pair<std::size_t, std::size_t>> frames;
    for (const Piece& f : out_.frames) {
      frames.emplace_back(static_cast<std::size_t>(f.offset - media_.offset),
                          static_cast<std::size_t>(f.length));
    }
    return frames;
  }

  // A codec of one depth only: a sibling's other depth is not borne out.
  void LentDepthNotFor(uint16_t depth) {
    if (q_.sibling.depth && q_.sibling.depth != depth) {
      Say("the sibling's depth of " + std::to_string(q_.sibling.depth) + " bits is not borne out: '" +
          FourCCText(out_.codec) + "' frames are " + std::to_string(depth) + " bits");
    }
  }

  // The runs of sound between the frames of an interleaved movie follow the interleave the
  // first runs set: every run but the last is as long as one of the first few (to within a
  // block of the sound). Where one is not, and a 'frame' beside it makes it as long (a stretch
  // of sound that parses as a frame), the frame is given back to the sound. "" when the runs
  // follow it then, else why not.
  std::string Interleave(Walk& walk, const Candidate& candidate) {
    constexpr std::size_t kSettingRuns = 4;
    std::vector<Piece>& runs = walk.sound;
    if (runs.size() < 3) return "";
    const uint64_t block = SoundBlockBytes(*Sound());
    std::vector<uint64_t> set;
    for (std::size_t i = 0; i < kSettingRuns && i + 1 < runs.size(); ++i) set.push_back(runs[i].length);
    const auto fits = [&](uint64_t length) {
      return std::any_of(set.begin(), set.end(), [&](uint64_t r) { return (length > r ? length - r : r - length) <= block; });
    };
    // The frame that follows the run, or that the run follows, where it lies beside it.
    const auto frameAt = [&](uint64_t offset) {
      return std::find_if(walk.frames.begin(), walk.frames.end(), [&](const Piece& f) { return f.offset == offset; });
    };
    bool given = false;
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
      if (fits(runs[i].length)) continue;
      const uint64_t end = runs[i].offset + runs[i].length;
      auto after = frameAt(end);
      if (after == walk.frames.end()) continue;
      const uint64_t withFrame = runs[i].length + after->length;
      const bool nextRunBeside = runs[i + 1].offset == after->offset + after->length;
      if (nextRunBeside && fits(withFrame + runs[i + 1].length)) {
        runs[i].length = withFrame + runs[i + 1].length;
        runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i + 1));
      } else if (fits(withFrame)) {
        runs[i].length = withFrame;
      } else {
        continue;
      }
      walk.frameBytes -= after->length;
      walk.frames.erase(after);
      given = true;
    }
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
      if (!fits(runs[i].length)) {
        std::string first;
        for (uint64_t r : set) first += (first.empty() ? "" : ", ") + std::to_string(r);
        return "the runs of sound between the frames do not follow one interleave: the first are " +
               first + " bytes long, the one at byte " + std::to_string(runs[i].offset) + " " +
               std::to_string(runs[i].length) + " (a stretch of sound taken for a frame, or a frame cut short)";
      }
    }
    if (given) {
      // What the frames tell, again without the stretches given back.
      auto walker = candidate.make();
      walk.width = walk.height = 0;
      for (const Piece& f : walk.frames) {
        const auto at = static_cast<std::size_t>(f.offset - media_.offset);
        if (auto facts = walker->TryFrame(media_.bytes.subspan(at, static_cast<std::size_t>(f.length)), true)) {
          walker->Accept(*facts);
          walk.width = std::max(walk.width, facts->width);
          walk.height = std::max(walk.height, facts->height);
        }
      }
      Say("stretches of sound that parse as frames are given back to the sound, which then follows "
          "the interleave of its first runs");
    }
    return "";
  }

  void Take(Walk& walk) {
    out_.frames = std::move(walk.frames);
    out_.soundRuns = std::move(walk.sound);
    out_.soundKnown = Sound().has_value() && !walk.badAt;
    if (walk.badAt && Sound()) {
      out_.stray = "the bytes at " + std::to_string(*walk.badAt) + " are neither a '" +
                   FourCCText(out_.codec) + "' frame nor " + FourCCText(Sound()->format) +
                   " sound";
    }
    std::string between = " and nothing else";
    if (!out_.soundRuns.empty()) {
      between = " and " + std::to_string(out_.soundRuns.size()) +
                (out_.soundKnown ? " runs of sound" : " stretches of other data") + " among them";
    }
    Say(std::to_string(out_.frames.size()) + " '" + FourCCText(out_.codec) + "' frames" + between);
  }

  void Picture(uint32_t w, uint32_t h) {
    out_.width = w;
    out_.height = h;
    Say("the picture is " + Size(w, h) + " (from the frame headers)");
  }

  // 'smc ' and 'rpza' tell only how many 4x4 blocks a picture has: the size given, else the
  // sibling's when it has as many, else the one of that many blocks whose shape is the
  // sibling's (the height within the last row of blocks nearest that shape).
  void Blocks(uint32_t blocks) {
    Say("every frame covers " + std::to_string(blocks) + " 4x4 blocks");
    const uint32_t w = q_.width, h = q_.height;
    if (w && h) {
      if (BlockCount(w, h) == blocks) {
        out_.width = w;
        out_.height = h;
      } else {
        out_.needs.push_back("a picture size that has " + std::to_string(blocks) +
                             " 4x4 blocks (" + Size(w, h) + " has " +
                             std::to_string(BlockCount(w, h)) + ")");
      }
      return;
    }
    const LentPicture& lent = q_.sibling;
    if (lent.width && lent.height) {
      if (BlockCount(lent.width, lent.height) == blocks) {
        out_.width = lent.width;
        out_.height = lent.height;
        Say("the picture size is the sibling's, " + Size(lent.width, lent.height));
        return;
      }
      Say("the sibling's picture size " + Size(lent.width, lent.height) +
          " is not borne out: it has " + std::to_string(BlockCount(lent.width, lent.height)) +
          " 4x4 blocks");
      const double shape = SiblingShape();
      std::vector<std::pair<double, uint32_t>> fits;  // shape factor, blocks across
      for (uint32_t across = 1; across <= blocks && across <= kMaxPictureSide / 4; ++across) {
        if (blocks % across != 0 || blocks / across > kMaxPictureSide / 4) continue;
        fits.emplace_back(ShapeFactor(Shape(across, blocks / across), shape), across);
      }
      std::sort(fits.begin(), fits.end());
      if (!fits.empty() && fits[0].first <= kShapeTolerance &&
          (fits.size() == 1 || fits[1].first > kShapeTolerance)) {
        const uint32_t across = fits[0].second, down = blocks / across;
        out_.width = across * 4;
        const double ideal = out_.width / shape;
        out_.height = std::clamp(static_cast<uint32_t>(std::lround(ideal)), down * 4 - 3, down * 4);
        Say("the picture size is judged " + Size(out_.width, out_.height) +
            ", of the sibling's shape (give --size to set it)");
        return;
      }
    }
    out_.needs.push_back("the picture size (--size WxH, " + std::to_string(blocks) +
                         " 4x4 blocks in all)");
  }

  // The tables a movie of that depth may have, to judge its pictures by: the standard one, the
  // grey ramp and the sibling's own.
  std::vector<ColourTable> TablesOf(uint16_t depth) const {
    std::vector<ColourTable> tables = {StandardColours(depth), GreyRamp(depth)};
    if (q_.sibling.depth == depth && !q_.sibling.colours.empty()) tables.push_back(q_.sibling.colours);
    return tables;
  }

  // Each reading scored by how the pictures look at its depth.
  void Score(std::vector<Reading>& readings, const Pictures& pictures) const {
    for (Reading& r : readings) r.score = DepthScore(pictures, r.depth, TablesOf(r.depth));
  }

  // Of the readings, those the options hold to; of several, the one whose depth the decoded
  // pictures look likest (DepthScore) by the score's margin, with the sibling's picture size
  // where it fits that reading exactly. Nothing (and a need naming --depth and listing the
  // readings) when the pictures do not settle it: the sibling alone never chooses a depth.
  // fits(r, w, h, exact): whether the reading's picture is that size.
  template <typename Fits>
  std::optional<Reading> Choose(std::vector<Reading> readings, Fits fits, const std::string& what) {
    const auto keep = [&](auto pred) {
      std::vector<Reading> kept;
      for (const Reading& r : readings) {
        if (pred(r)) kept.push_back(r);
      }
      return kept;
    };
    if (q_.depth) {
      readings = keep([&](const Reading& r) { return r.depth == q_.depth; });
      if (readings.empty()) {
        out_.needs.push_back("a depth the frames can have: " + what + " are not " +
                             std::to_string(q_.depth) + " bits");
        return std::nullopt;
      }
    }
    if (q_.width) {
      std::vector<Reading> sized = keep([&](const Reading& r) { return fits(r, q_.width, q_.height, false); });
      if (sized.empty()) return std::nullopt;  // fits() said what is needed
      for (Reading& r : sized) {
        r.width = q_.width;
        if (q_.height) r.height = q_.height;
      }
      readings = sized;
    }
    if (readings.size() == 1) return readings[0];
    out_.readings = readings;
    std::stable_sort(readings.begin(), readings.end(),
                     [](const Reading& a, const Reading& b) { return a.score > b.score; });
    const LentPicture& lent = q_.sibling;
    if (readings[0].score - readings[1].score >= kScoreMargin) {
      Reading taken = readings[0];
      Say("the pictures look likest at " + Describe(taken) + ", over " + Describe(readings[1]));
      if (lent.depth && lent.depth != taken.depth) {
        Say("the sibling's depth of " + std::to_string(lent.depth) + " bits is not borne out");
      }
      if (lent.width && lent.height) {
        if (fits(taken, lent.width, lent.height, true)) {
          Say("the picture size is the sibling's, " + Size(lent.width, lent.height));
          taken.width = lent.width;
        } else {
          Say("the sibling's picture size " + Size(lent.width, lent.height) +
              " is not borne out: the frames do not fill it exactly");
        }
      }
      return taken;
    }
    std::string list;
    for (const Reading& r : readings) list += (list.empty() ? "" : " or ") + Describe(r);
    std::vector<uint16_t> depths;
    for (const Reading& r : readings) depths.push_back(r.depth);
    std::sort(depths.begin(), depths.end());
    std::string option;
    for (uint16_t depth : depths) option += (option.empty() ? "" : ", ") + std::to_string(depth);
    out_.needs.push_back("the depth (--depth " + option + "): the pictures of " + what +
                         " look alike as " + list);
    return std::nullopt;
  }

  void Rle(const Walk& walk, uint32_t unit) {
    out_.height = q_.height ? q_.height : walk.height;
    Say("the frames change lines up to " + std::to_string(walk.height));
    if (q_.height && q_.height < walk.height) {
      out_.needs.push_back("a height of at least " + std::to_string(walk.height) + " lines");
      return;
    }
    const uint32_t groups = unit == kOneBitUnit ? walk.width / 2 : walk.width / unit;
    std::vector<Reading> readings;
    Pictures pictures;
    if (unit == kOneBitUnit) {
      readings.push_back({1, walk.width / 2 * 16, walk.height, 0});
      LentDepthNotFor(1);
    } else if (unit == 3 || unit == 2) {
      readings.push_back({static_cast<uint16_t>(unit * 8), groups, walk.height, 0});
      LentDepthNotFor(readings[0].depth);
    } else {
      // Every depth of 8 bits or fewer packs its pixels into groups of 4 bytes: the pictures,
      // decoded once, are judged at each.
      pictures = RlePictures(media_.bytes, FramesInMedia(), groups, out_.height);
      for (uint16_t depth : {uint16_t{2}, uint16_t{4}, uint16_t{8}}) {
        readings.push_back({depth, groups * (32u / depth), walk.height, 0});
      }
      Score(readings, pictures);
      if (q_.depth == 32) readings.push_back({32, groups, walk.height, 0});
    }
    const auto perGroupOf = [](uint16_t depth) { return depth == 1 ? 16u : depth <= 8 ? 32u / depth : 1u; };
    const auto fits = [&](const Reading& r, uint32_t w, uint32_t h, bool exact) {
      const uint32_t perGroup = perGroupOf(r.depth);
      const bool wide = w <= r.width && w + perGroup > r.width;
      if (exact) return wide && h == walk.height;
      if (!wide && readings.size() == 1) {
        out_.needs.push_back("a width that fills " + std::to_string(groups) + " groups of " +
                             std::to_string(perGroup) + " pixels (" +
                             std::to_string(r.width - perGroup + 1) + " to " +
                             std::to_string(r.width) + ")");
      }
      return wide;
    };
    const std::size_t needs = out_.needs.size();
    auto reading = Choose(readings, fits, "the frames");
    if (!reading) {
      if (out_.needs.size() == needs) {
        out_.needs.push_back("a width the frames fill (" + std::to_string(groups) + " groups of 4 bytes)");
      }
      return;
    }
    out_.depth = reading->depth;
    out_.width = reading->width;
    if (!q_.height) out_.height = reading->height;
    if (unit == 4 && out_.depth <= 8) out_.pictures = std::move(pictures);
    const uint32_t perGroup = perGroupOf(out_.depth);
    if (!q_.width && perGroup > 1 && out_.width == groups * perGroup) {
      Say("the width is " + std::to_string(out_.width) + " to within " + std::to_string(perGroup) +
          " pixels (give --size to set it)");
    }
    Say("the depth is " + std::to_string(out_.depth) + " bits");
  }

  // The frame of the size and depth the sibling lends, when whole frames of it fill the media.
  std::size_t LentRawFrame() const {
    const std::size_t bytes = LentFrameBytes();
    return bytes && media_.bytes.size() % bytes == 0 ? bytes : 0;
  }
  // The bytes of a raw frame of the size and depth lent, 0 when they are not all lent or the
  // picture is larger than a rebuilt movie may have.
  std::size_t LentFrameBytes() const {
    const LentPicture& lent = q_.sibling;
    if (lent.width > kMaxPictureSide || lent.height > kMaxPictureSide || lent.depth > 32) return 0;
    return std::size_t{lent.width} * lent.height * ((lent.depth + 7u) / 8u);
  }

  // Raw frames of `rows` rows as pictures (up to kMaxJudgedRunBytes); empty when the rows do
  // not divide a frame.
  Pictures RawPictures(const std::vector<Piece>& frames, std::size_t frameBytes, uint32_t rows) const {
    Pictures pictures;
    if (rows == 0 || frameBytes % rows != 0) return pictures;
    pictures.rowBytes = static_cast<uint32_t>(frameBytes / rows);
    pictures.rows = rows;
    for (const Piece& f : frames) {
      if (pictures.bytes.size() + frameBytes > kMaxJudgedRunBytes) break;
      const auto at = media_.bytes.begin() + static_cast<std::ptrdiff_t>(f.offset - media_.offset);
      pictures.bytes.insert(pictures.bytes.end(), at, at + static_cast<std::ptrdiff_t>(frameBytes));
    }
    return pictures;
  }

  Result<ScanResult> Raw() {
    out_.codec = FourCC("raw ");
    std::size_t frameBytes = 0;
    const LentPicture& lent = q_.sibling;
    if (q_.width && q_.height && q_.depth) {
      frameBytes = std::size_t{q_.width} * q_.height * ((q_.depth + 7u) / 8u);
      out_.width = q_.width;
      out_.height = q_.height;
      out_.depth = q_.depth;
    } else if (!q_.width && !q_.depth && (LentRawFrame() || (Sound() && LentFrameBytes()))) {
      // With sound between them, frames of the lent size are looked for among it.
      frameBytes = LentFrameBytes();
      out_.width = lent.width;
      out_.height = lent.height;
      out_.depth = lent.depth;
      Say("raw frames of the sibling's size and depth, " + Size(lent.width, lent.height) + " at " +
          std::to_string(lent.depth) + " bits" + (Sound() ? "" : ", fill the media"));
    } else {
      auto layout = EstimateRawLayout(media_.bytes, SiblingShape(), q_.depth ? (q_.depth + 7u) / 8u : 0);
      if (!layout) {
        out_.needs.push_back("the picture size and depth of the raw frames (--size, --depth)");
        return out_;
      }
      frameBytes = layout->frameBytes;
      const uint32_t rows = static_cast<uint32_t>(layout->frameBytes / layout->stride);
      std::vector<Reading> readings;
      if (layout->bytesPerPixel == 1) {
        // Rows of a byte a pixel or of several: the pictures, frames laid end to end, are
        // judged at each depth.
        for (uint16_t depth : {uint16_t{8}, uint16_t{4}, uint16_t{2}, uint16_t{1}}) {
          readings.push_back({depth, static_cast<uint32_t>(layout->stride * 8 / depth), rows, 0});
        }
        std::vector<Piece> frames;
        for (std::size_t at = 0; at + frameBytes <= media_.bytes.size(); at += frameBytes) {
          frames.push_back({media_.offset + at, frameBytes});
        }
        Score(readings, RawPictures(frames, frameBytes, rows));
      } else {
        readings.push_back({static_cast<uint16_t>(layout->bytesPerPixel * 8),
                            static_cast<uint32_t>(layout->stride / layout->bytesPerPixel), rows, 0});
      }
      const auto fits = [&](const Reading& r, uint32_t w, uint32_t h, bool) {
        return r.width == w && (!h || r.height == h);
      };
      auto reading = Choose(readings, fits, "the raw frames");
      if (!reading) {
        out_.needs.push_back("the picture size and depth of the raw frames (--size, --depth)");
        return out_;
      }
      if (reading->width > kMaxPictureSide || reading->height > kMaxPictureSide) {
        out_.needs.push_back("the picture size and depth of the raw frames (--size, --depth): " +
                             Size(reading->width, reading->height) + " is larger than " +
                             std::to_string(kMaxPictureSide) + " pixels a side");
        return out_;
      }
      out_.depth = reading->depth;
      out_.width = reading->width;
      out_.height = reading->height;
      Say("raw frames of " + Size(out_.width, out_.height) + " at " + std::to_string(out_.depth) +
          " bits (judged from how rows and frames repeat; give --size and --depth if they look "
          "wrong)");
    }
    Walk walk;
    if (Sound()) {
      walk = Interleaved(frameBytes, *Sound());
    } else {
      auto walker = MakeRawWalker(frameBytes);
      walk = WalkMedia(media_, *walker, Sound());
    }
    if (walk.tooMany) return Fail(invalidMovie, name_ + ": too many raw frames");
    if (out_.depth <= 8) out_.pictures = RawPictures(walk.frames, frameBytes, out_.height);
    Take(walk);
    return out_;
  }

  // Raw frames with sound between them, which nothing tells apart but the pictures: the
  // interleave is taken to be regular, a frame first and every run of sound as long as the
  // first, save the last before or after the last frame. The first run (of up to ten seconds)
  // is as long as puts the second frame likest the first (by sampled bytes).
  Walk Interleaved(std::size_t frameBytes, const SoundFormat& sound) {
    // The bytes of a frame compared, and the longest run of sound looked for, in seconds.
    constexpr std::size_t kSamples = 1024;
    constexpr uint64_t kMaxRunSeconds = 10;
    constexpr uint64_t kStillShare = 4;  // a quarter of the bytes equal: a still background
    const std::span<const uint8_t> m = media_.bytes;
    const std::size_t block = SoundBlockBytes(sound);
    const uint64_t framesPerBlock = SoundFrames(sound, block);
    const uint64_t longest = uint64_t{sound.rate} * kMaxRunSeconds / framesPerBlock * block;
    Walk walk;
    if (frameBytes == 0 || m.size() < frameBytes) return walk;
    std::size_t run = 0;
    if (m.size() >= 2 * frameBytes) {
      const std::size_t step = std::max<std::size_t>(1, frameBytes / kSamples);
      const std::size_t last = static_cast<std::size_t>(std::min<uint64_t>(m.size() - 2 * frameBytes, longest));
      // The most bytes equal to the first frame's (a still background), else the least mean
      // difference (a picture that moves all over).
      std::size_t mostEqual = 0, leastDifferent = 0;
      uint64_t bestEqual = 0, bestDifference = UINT64_MAX;
      for (std::size_t s = 0; s <= last; s += block) {
        uint64_t difference = 0, equal = 0;
        for (std::size_t i = 0; i < frameBytes; i += step) {
          const uint8_t a = m[i], b = m[frameBytes + s + i];
          difference += a > b ? a - b : b - a;
          equal += a == b;
        }
        if (equal > bestEqual) {
          bestEqual = equal;
          mostEqual = s;
        }
        if (difference < bestDifference) {
          bestDifference = difference;
          leastDifferent = s;
        }
      }
      const uint64_t compared = (frameBytes + step - 1) / step;
      run = bestEqual * kStillShare >= compared ? mostEqual : leastDifferent;
    }
    std::size_t pos = 0;
    const auto frame = [&](std::size_t at) {
      walk.frames.push_back({media_.offset + at, frameBytes});
      walk.frameBytes += frameBytes;
    };
    const auto soundRun = [&](std::size_t at, std::size_t length) {
      if (length == 0) return;
      if (length % block != 0) walk.badAt = media_.offset + at;
      for (std::size_t b = 0; b + block <= length && sound.format == FourCC("ima4"); b += block) {
        if (!IsSoundBlock(sound, m.subspan(at + b)) && !walk.badAt) walk.badAt = media_.offset + at + b;
      }
      walk.sound.push_back({media_.offset + at, length});
    };
    while (pos + frameBytes <= m.size()) {
      if (walk.frames.size() == kMaxFrames || walk.sound.size() == kMaxFrames) {
        walk.tooMany = true;
        return walk;
      }
      frame(pos);
      pos += frameBytes;
      const std::size_t left = m.size() - pos;
      if (left >= run + frameBytes) {
        soundRun(pos, run);
        pos += run;
      } else if (left > frameBytes) {
        soundRun(pos, left - frameBytes);
        pos = m.size() - frameBytes;
      }
    }
    soundRun(pos, m.size() - pos);
    return walk;
  }

  const ScanRequest& q_;
  const std::string& name_;
  Media media_;
  ScanResult out_;
};

}  // namespace

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::vector<TopAtom> TopLevelAtoms(std::span<const uint8_t> bytes) {
  std::vector<TopAtom> atoms;
  std::size_t offset = 0;
  while (bytes.size() - offset >= kAtomHeaderSize) {
    AtomHeader header;
    const std::size_t available = bytes.size() - offset;
    if (DecodeAtomHeader(bytes.subspan(offset), available, header) != AtomHeaderCheck::kOk ||
        header.size > available)
      break;
    atoms.push_back(TopAtom{header.type, offset, header.headerSize, header.size});
    offset += static_cast<std::size_t>(header.size);
  }
  return atoms;
}

Result<ScanResult> ScanDataFork(std::span<const uint8_t> fork, const ScanRequest& request,
                                const std::string& name) {
  return Scanner(request, name).Run(fork);
}

Status Refusal(const ScanResult& scan, const std::string& name) {
  if (!scan.stray.empty()) return Fail(invalidMovie, name + ": " + scan.stray);
  if (!scan.needs.empty()) return Fail(paramErr, name + ": needs " + scan.needs.front());
  if (!scan.soundRuns.empty() && !scan.soundKnown) {
    uint64_t bytes = 0;
    for (const Piece& run : scan.soundRuns) bytes += run.length;
    return Fail(paramErr, name + ": " + std::to_string(bytes) + " bytes in " +
                              Plural(scan.soundRuns.size(), "stretch", "stretches") +
                              " (the first at byte " + std::to_string(scan.soundRuns[0].offset) +
                              ") are no '" + FourCCText(scan.codec) +
                              "' frames; if they are sound, name its format with --sound or "
                              "--like a sibling movie");
  }
  return Ok();
}

}  // namespace movie::rebuild
