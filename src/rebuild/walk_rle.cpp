// Animation ('rle '): a frame is a 32-bit field (flags in the top two bits, the frame's length
// in the rest), a 16-bit header (0, or 8 when a line range follows: first line, unused, line
// count, unused; without it the frame changes every line), then for every line a skip byte and
// run codes up to -1: 0 is another skip, a negative count repeats one pixel group, a positive
// one copies that many groups. The encoder may end the frame with one 0 byte.
#include <algorithm>
#include <map>

#include "reader.h"
#include "walker.h"

namespace movie::rebuild {
namespace {

constexpr uint32_t kLengthMask = 0x3FFFFFFF;
constexpr uint16_t kHasLineRange = 0x0008;
// A frame shorter than a line range says "nothing changed".
constexpr std::size_t kNoChangeLength = 6;
constexpr std::size_t kLineRangeLength = 14;

class RleWalker : public Walker {
 public:
  explicit RleWalker(uint32_t unitBytes) : unit_(unitBytes) {}
  uint32_t codec() const override { return FourCC("rle "); }

  std::optional<FrameFacts> TryFrame(std::span<const uint8_t> bytes,
                                     bool afterFrame) const override {
    ByteReader all(bytes);
    uint32_t head = 0;
    uint16_t header = 0;
    if (!all.ReadU32BE(head)) return std::nullopt;
    const std::size_t length = head & kLengthMask;
    ByteReader r;
    if (length < kNoChangeLength || !all.Slice(0, length, r)) return std::nullopt;
    r.Skip(4);
    r.ReadU16BE(header);
    FrameFacts facts;
    facts.length = length;
    if (length < kLineRangeLength) {
      // Too small to tell from other data: only directly after a frame.
      if (!afterFrame || header != 0 || length != kNoChangeLength) return std::nullopt;
      return facts;
    }
    // A frame without a line range changes every line: it is taken only where a frame may
    // start for sure (the start of the media, or right after a frame).
    if (header != kHasLineRange && (header != 0 || !afterFrame)) return std::nullopt;
    uint16_t first = 0, unused = 0, lines = 0;
    if (header == kHasLineRange) {
      r.ReadU16BE(first);
      r.ReadU16BE(unused);
      r.ReadU16BE(lines);
      r.ReadU16BE(unused);
      if (lines == 0 || uint32_t{first} + lines > kMaxPictureSide) return std::nullopt;
    }
    uint32_t widest = 0, walked = 0;
    for (;;) {
      uint8_t skip = 0;
      ByteReader peek = r;
      const bool end = header == kHasLineRange ? walked == lines
                                               : r.remaining() == 0 ||
                                                     (r.remaining() == 1 && peek.ReadU8(skip) && skip == 0);
      if (end) break;
      auto units = WalkLine(r);
      if (!units || ++walked > kMaxPictureSide) return std::nullopt;
      widest = std::max(widest, *units);
    }
    if (header == 0) lines = static_cast<uint16_t>(walked);
    uint8_t last = 0;
    if (r.remaining() == 1 && (!r.ReadU8(last) || last != 0)) return std::nullopt;
    if (r.remaining() != 0 || lines == 0) return std::nullopt;
    facts.width = widest * unit_;
    facts.height = uint32_t{first} + lines;
    return facts;
  }

 private:
  // One line's codes; the groups it reaches, or nothing when it does not parse.
  std::optional<uint32_t> WalkLine(ByteReader& r) const {
    uint8_t skip = 0;
    if (!r.ReadU8(skip) || skip == 0) return std::nullopt;
    uint32_t x = skip - 1u;
    for (;;) {
      uint8_t code = 0;
      if (!r.ReadU8(code)) return std::nullopt;
      const auto count = static_cast<int8_t>(code);
      if (count == -1) return x;
      if (count == 0) {
        if (!r.ReadU8(skip) || skip == 0) return std::nullopt;
        x += skip - 1u;
      } else if (count < 0) {
        if (!r.Skip(unit_)) return std::nullopt;
        x += static_cast<uint32_t>(-count);
      } else {
        if (static_cast<std::size_t>(count) > r.remaining() / unit_) return std::nullopt;
        r.Skip(std::size_t{unit_} * static_cast<std::size_t>(count));
        x += static_cast<uint32_t>(count);
      }
      if (x > kMaxPictureSide) return std::nullopt;
    }
  }

  const uint32_t unit_;
};

// Counts equal neighbours among the pixels of the frames' groups at each depth. Only the groups
// of runs are looked at (repeats and copies alike), which are all pixel data.
class DepthJudge {
 public:
  void Group(std::span<const uint8_t> group) {
    for (uint8_t b : group) {
      Pixels(b, 8);
      Pixels(b, 4);
      Pixels(b, 2);
    }
  }
  void EndRun() { last_.clear(); }
  double Smoothness(uint16_t depth) const {
    auto pairs = pairs_.find(depth);
    auto equal = equal_.find(depth);
    if (pairs == pairs_.end() || pairs->second == 0) return 0;
    return static_cast<double>(equal->second) / static_cast<double>(pairs->second);
  }

 private:
  void Pixels(uint8_t b, uint16_t depth) {
    for (int shift = 8 - depth; shift >= 0; shift -= depth) {
      const int pixel = (b >> shift) & ((1 << depth) - 1);
      auto last = last_.find(depth);
      if (last != last_.end()) {
        ++pairs_[depth];
        if (last->second == pixel) ++equal_[depth];
      }
      last_[depth] = pixel;
      equal_.emplace(depth, 0);
    }
  }
  std::map<uint16_t, int> last_;
  std::map<uint16_t, uint64_t> pairs_, equal_;
};

void JudgeFrame(ByteReader r, DepthJudge& judge) {
  uint16_t header = 0, lines = 0xFFFF;  // without a line range: up to the frame's end
  if (!r.Skip(4) || !r.ReadU16BE(header)) return;
  if (header == kHasLineRange && (!r.Skip(4) || !r.ReadU16BE(lines) || !r.Skip(2))) return;
  for (uint16_t line = 0; line < lines; ++line) {
    uint8_t skip = 0;
    if (!r.ReadU8(skip)) return;
    for (;;) {
      uint8_t code = 0;
      std::span<const uint8_t> group;
      if (!r.ReadU8(code)) return;
      const auto count = static_cast<int8_t>(code);
      if (count == -1) break;
      judge.EndRun();
      if (count == 0) {
        if (!r.ReadU8(skip)) return;
      } else if (count < 0) {
        if (!r.ReadSpan(4, group)) return;
        for (int i = 0; i < -count; ++i) judge.Group(group);
      } else {
        if (!r.ReadSpan(std::size_t{4} * static_cast<std::size_t>(count), group)) return;
        judge.Group(group);
      }
    }
    judge.EndRun();
  }
}

}  // namespace

std::unique_ptr<Walker> MakeRleWalker(uint32_t unitBytes) {
  return std::make_unique<RleWalker>(unitBytes);
}

std::optional<uint16_t> JudgeRleDepth(
    std::span<const uint8_t> media, const std::vector<std::pair<std::size_t, std::size_t>>& frames) {
  // The smoothest depth must beat the next by this much to be believed.
  constexpr double kMargin = 0.05;
  DepthJudge judge;
  ByteReader all(media);
  for (const auto& [offset, length] : frames) {
    ByteReader frame;
    if (length >= kLineRangeLength && all.Slice(offset, length, frame)) JudgeFrame(frame, judge);
  }
  const uint16_t depths[] = {8, 4, 2};
  uint16_t best = 0;
  double bestScore = -1, second = -1;
  for (uint16_t depth : depths) {
    const double score = judge.Smoothness(depth);
    if (score > bestScore) {
      second = bestScore;
      bestScore = score;
      best = depth;
    } else if (score > second) {
      second = score;
    }
  }
  if (bestScore <= 0 || bestScore - second < kMargin) return std::nullopt;
  return best;
}

}  // namespace movie::rebuild
