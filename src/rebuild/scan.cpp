// The scan (see scan.h): the top-level atoms of the data fork up to its 'mdat', then the media
// walked with each codec's walker in turn; the walk that finds the most frame bytes is taken.
#include "scan.h"

#include <algorithm>
#include <functional>
#include <new>

#include "atoms.h"
#include "file.h"
#include "result_codes.h"
#include "reader.h"

namespace movie::rebuild {
namespace {


struct Media {
  uint64_t offset = 0;
  std::span<const uint8_t> bytes;
};

// The body of the first top-level 'mdat' (size 0: to the end of the file, as Macintosh data
// forks have it). A movie atom anywhere means there is nothing to rebuild.
Result<Media> FindMedia(std::span<const uint8_t> fork, const std::string& name) {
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
    afterFrame = false;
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
  uint32_t rleUnit = 0;  // 'rle ': the bytes of its pixel group
};

// The walkers to try. The block codecs learn their block count from the first frame, so that
// a size given wrongly is reported as such.
std::vector<Candidate> Candidates(const ScanRequest& request) {
  constexpr uint32_t blocks = 0;
  const auto rle = [](uint32_t unit) {
    return Candidate{[unit] { return MakeRleWalker(unit); }, unit};
  };
  const uint16_t d = request.depth;
  switch (request.codec) {
    case FourCC("cvid"): return {{MakeCinepakWalker}};
    case FourCC("rpza"): return {{[blocks] { return MakeRpzaWalker(blocks); }}};
    case FourCC("smc "): return {{[blocks] { return MakeSmcWalker(blocks); }}};
    case FourCC("rle "):
      if (d == 24) return {rle(3)};
      if (d == 16) return {rle(2)};
      if (d != 0) return {rle(4)};
      return {rle(4), rle(3), rle(2)};
    case 0:
      return {{MakeCinepakWalker}, {[blocks] { return MakeRpzaWalker(blocks); }},
              rle(4), rle(3), rle(2), {[blocks] { return MakeSmcWalker(blocks); }}};
    default: return {};
  }
}

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

class Scanner {
 public:
  Scanner(const ScanRequest& request, const std::string& name) : q_(request), name_(name) {}

  Result<ScanResult> Run(std::span<const uint8_t> fork) {
    auto media = FindMedia(fork, name_);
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
      if (Plausible(walk, Sound().has_value()) && (!best || walk.frameBytes > best->frameBytes)) {
        best = std::move(walk);
        chosen = c;
        out_.codec = walker->codec();
      }
    }
    // Nothing compressed: raw frames, of the size and depth given, or of the layout the bytes
    // show.
    if (!best && q_.codec == 0 && !Sound()) {
      if (q_.width && q_.height && q_.depth) return Raw();
      if (auto layout = EstimateRawLayout(media_.bytes)) return Raw(*layout);
    }
    if (!best) {
      return Fail(invalidMovie, name_ + ": no frame of a codec this tool knows ('cvid', 'rpza', "
                                        "'rle ', 'smc ', 'raw ') was found in the media");
    }
    Take(*best);
    switch (out_.codec) {
      case FourCC("cvid"): out_.depth = 24; Picture(best->width, best->height); break;
      case FourCC("rpza"): out_.depth = 16; Blocks(best->blocks); break;
      case FourCC("smc "): out_.depth = 8; Blocks(best->blocks); break;
      default: Rle(*best, chosen.rleUnit); break;
    }
    return out_;
  }

 private:
  const std::optional<SoundFormat>& Sound() const { return q_.sound; }

  void Take(Walk& walk) {
    out_.frames = std::move(walk.frames);
    out_.soundRuns = std::move(walk.sound);
    out_.soundKnown = Sound().has_value() && !walk.badAt;
    if (walk.badAt) {
      out_.stray = "the bytes at " + std::to_string(*walk.badAt) + " are neither a '" +
                   FourCCText(out_.codec) + "' frame nor " + FourCCText(Sound()->format) +
                   " sound";
    }
    std::string between = " and nothing else";
    if (!out_.soundRuns.empty()) {
      between = " and " + std::to_string(out_.soundRuns.size()) +
                (out_.soundKnown ? " runs of sound" : " stretches of other data") + " among them";
    }
    out_.learnt.push_back(std::to_string(out_.frames.size()) + " '" + FourCCText(out_.codec) +
                          "' frames" + between);
  }

  void Picture(uint32_t w, uint32_t h) {
    out_.width = w;
    out_.height = h;
    out_.learnt.push_back("the picture is " + Size(w, h) + " (from the frame headers)");
  }

  // 'smc ' and 'rpza' tell only how many 4x4 blocks a picture has.
  void Blocks(uint32_t blocks) {
    out_.learnt.push_back("every frame covers " + std::to_string(blocks) + " 4x4 blocks");
    if (q_.width && q_.height) {
      if (BlockCount(q_.width, q_.height) == blocks) {
        out_.width = q_.width;
        out_.height = q_.height;
      } else {
        out_.needs.push_back("a picture size that has " + std::to_string(blocks) +
                             " 4x4 blocks (" + Size(q_.width, q_.height) + " has " +
                             std::to_string(BlockCount(q_.width, q_.height)) + ")");
      }
      return;
    }
    out_.needs.push_back("the picture size (--size WxH, " + std::to_string(blocks) +
                         " 4x4 blocks in all)");
  }

  void Rle(const Walk& walk, uint32_t unit) {
    out_.height = q_.height ? q_.height : walk.height;
    out_.learnt.push_back("the frames change lines up to " + std::to_string(walk.height));
    if (q_.height && q_.height < walk.height) {
      out_.needs.push_back("a height of at least " + std::to_string(walk.height) + " lines");
    }
    if (unit == 3) out_.depth = 24;
    if (unit == 2) out_.depth = 16;
    if (unit == 4) {
      if (q_.depth) {
        out_.depth = q_.depth;
      } else {
        std::vector<std::pair<std::size_t, std::size_t>> frames;
        for (const Piece& f : out_.frames) {
          frames.emplace_back(static_cast<std::size_t>(f.offset - media_.offset),
                              static_cast<std::size_t>(f.length));
        }
        if (auto depth = JudgeRleDepth(media_.bytes, frames)) {
          out_.depth = *depth;
          out_.learnt.push_back("the depth is " + std::to_string(*depth) +
                                " bits (its rows are the smoothest)");
        } else {
          out_.needs.push_back("the depth (--depth 2, 4, 8 or 32: the rows look alike at each)");
          return;
        }
      }
    }
    // Pixels of one group; the width is known to within a group.
    const uint32_t perGroup = out_.depth <= 8 ? 32u / out_.depth : 1u;
    const uint32_t groups = walk.width / unit;
    const uint32_t widest = groups * perGroup;
    if (q_.width && q_.width <= widest && q_.width + perGroup > widest) {
      out_.width = q_.width;
    } else if (q_.width) {
      out_.needs.push_back("a width that fills " + std::to_string(groups) + " groups of " +
                           std::to_string(perGroup) + " pixels (" +
                           std::to_string(widest - perGroup + 1) + " to " +
                           std::to_string(widest) + ")");
    } else {
      out_.width = widest;
      if (perGroup > 1) {
        out_.learnt.push_back("the width is " + std::to_string(widest) + " to within " +
                              std::to_string(perGroup) + " pixels (give --size to set it)");
      }
    }
  }

  Result<ScanResult> Raw(std::optional<RawLayout> layout = std::nullopt) {
    out_.codec = FourCC("raw ");
    std::size_t frameBytes = 0;
    if (q_.width && q_.height && q_.depth) {
      frameBytes = std::size_t{q_.width} * q_.height * ((q_.depth + 7u) / 8u);
      out_.width = q_.width;
      out_.height = q_.height;
      out_.depth = q_.depth;
    } else {
      if (!layout) layout = EstimateRawLayout(media_.bytes);
      if (!layout) {
        out_.needs.push_back("the picture size and depth of the raw frames (--size, --depth)");
        return out_;
      }
      frameBytes = layout->frameBytes;
      out_.depth = static_cast<uint16_t>(layout->bytesPerPixel * 8);
      out_.width = static_cast<uint32_t>(layout->stride / layout->bytesPerPixel);
      out_.height = static_cast<uint32_t>(layout->frameBytes / layout->stride);
      out_.learnt.push_back("raw frames of " + Size(out_.width, out_.height) + " at " +
                            std::to_string(out_.depth) + " bits (judged from how rows and "
                            "frames repeat; give --size and --depth if they look wrong)");
    }
    auto walker = MakeRawWalker(frameBytes);
    Walk walk = WalkMedia(media_, *walker, Sound());
    if (walk.tooMany) return Fail(invalidMovie, name_ + ": too many raw frames");
    Take(walk);
    return out_;
  }

  const ScanRequest& q_;
  const std::string& name_;
  Media media_;
  ScanResult out_;
};

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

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

Result<std::vector<uint8_t>> ReadDataFork(const std::string& path) {
  auto file = File::Open(path, File::Mode::kRead);
  MOVIE_TRY(file);
  auto size = file->Size();
  MOVIE_TRY(size);
  if (*size > kMaxDataForkSize) {
    return Fail(memFullErr, BaseName(path) + ": a data fork of " + std::to_string(*size) +
                                " bytes is larger than the " +
                                std::to_string(kMaxDataForkSize >> 20) + " MiB this tool rebuilds");
  }
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(*size));
  } catch (const std::bad_alloc&) {
    return Fail(memFullErr, BaseName(path) + ": not enough memory to read the data fork");
  }
  MOVIE_TRY(file->ReadExactAt(0, bytes));
  return bytes;
}

std::string RebuildHint(const std::string& dataForkPath) {
  // A hint is not worth much memory: a data fork larger than this gets none (the rebuild itself
  // still reads it).
  constexpr uint64_t kMaxHintedDataFork = 64u << 20;
  {
    auto file = File::Open(dataForkPath, File::Mode::kRead);
    if (!file) return "";
    auto size = file->Size();
    if (!size || *size > kMaxHintedDataFork) return "";
  }
  auto fork = ReadDataFork(dataForkPath);
  if (!fork) return "";
  auto scan = ScanDataFork(*fork, {}, BaseName(dataForkPath));
  if (!scan || scan->frames.empty()) return "";
  std::string hint = "the data fork holds " + std::to_string(scan->frames.size()) + " '" +
                     FourCCText(scan->codec) + "' frames";
  if (scan->width && scan->height) hint += " of " + Size(scan->width, scan->height);
  if (scan->soundRuns.empty()) {
    hint += " and no sound";
  } else {
    hint += " and " + Plural(scan->soundRuns.size(), "stretch", "stretches") + " of sound";
  }
  return hint + "; kestrune --rebuild can rebuild it";
}

}  // namespace movie::rebuild
