// Animation ('rle '): a frame is a 32-bit field (flags in the top two bits, the frame's length
// in the rest), a 16-bit header (0, or 8 when a line range follows: first line, unused, line
// count, unused; without it the frame changes every line), then for every line a skip byte and
// run codes up to -1: 0 is another skip, a negative count repeats one pixel group, a positive
// one copies that many groups. The encoder may end the frame with one 0 byte.
#include <algorithm>

#include "frames.h"
#include "reader.h"

namespace movie {
namespace {

constexpr uint32_t kLengthMask = 0x3FFFFFFF;
// A frame shorter than a line range says "nothing changed": the header alone, or with the
// encoder's closing 0.
constexpr std::size_t kNoChangeLength = 6;
constexpr std::size_t kNoChangeClosedLength = 7;

// 1 bit a pixel has lines of its own: pairs of a skip byte and a code up to a code of 0 that
// ends the frame. A skip with its top bit set starts the next line (the first pair starts the
// first) and its low bits skip groups of 16 pixels (2 bytes), other skips skip groups; a code
// of -1 copies nothing, other negative codes repeat one group, positive ones copy that many.
// The lines the frame changes and the widest line in groups, or nothing.
std::optional<std::pair<uint32_t, uint32_t>> WalkOneBitLines(ByteReader& r) {
  constexpr uint32_t kGroupPixels = 16;
  uint32_t lines = 0, x = 0, widest = 0;
  for (;;) {
    uint8_t skip = 0, code = 0;
    if (!r.ReadU8(skip) || !r.ReadU8(code)) return std::nullopt;
    if (code == 0) break;
    if (skip & 0x80) {
      if (++lines > kMaxPictureSide) return std::nullopt;
      x = skip & 0x7Fu;
    } else if (lines == 0) {
      return std::nullopt;
    } else {
      x += skip;
    }
    const auto count = static_cast<int8_t>(code);
    if (count < -1) {
      if (!r.Skip(2)) return std::nullopt;
      x += static_cast<uint32_t>(-count);
    } else if (count > 0) {
      if (static_cast<std::size_t>(count) > r.remaining() / 2) return std::nullopt;
      r.Skip(2 * static_cast<std::size_t>(count));
      x += static_cast<uint32_t>(count);
    }
    if (x > kMaxPictureSide / kGroupPixels) return std::nullopt;
    widest = std::max(widest, x);
  }
  if (lines == 0) return std::nullopt;
  return std::make_pair(lines, widest);
}

class RleWalker : public Walker {
 public:
  RleWalker(uint32_t unitBytes, uint32_t height) : unit_(unitBytes), height_(height) {}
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
    if (length < kRleLineRangeLength) {
      // Too small to tell from other data: only where a frame may start for sure.
      uint8_t closing = 0;
      if (!afterFrame || header != 0) return std::nullopt;
      if (length == kNoChangeLength) return facts;
      if (length == kNoChangeClosedLength && r.ReadU8(closing) && closing == 0) return facts;
      return std::nullopt;
    }
    // A frame without a line range changes every line, so it has as many as the picture: it
    // is taken only where a frame may start for sure, and once the height is known, only
    // with that many lines.
    if (header != kRleHasLineRange && (header != 0 || !afterFrame)) return std::nullopt;
    uint16_t first = 0, unused = 0, lines = 0;
    if (header == kRleHasLineRange) {
      r.ReadU16BE(first);
      r.ReadU16BE(unused);
      r.ReadU16BE(lines);
      r.ReadU16BE(unused);
      if (lines == 0 || uint32_t{first} + lines > kMaxPictureSide) return std::nullopt;
    }
    uint32_t widest = 0, walked = 0;
    if (unit_ == kOneBitUnit) {
      auto walk = WalkOneBitLines(r);
      if (!walk || (header == kRleHasLineRange && walk->first != lines)) return std::nullopt;
      walked = walk->first;
      widest = walk->second;
    }
    for (; unit_ != kOneBitUnit;) {
      uint8_t skip = 0;
      ByteReader peek = r;
      const bool end = header == kRleHasLineRange ? walked == lines
                                               : r.remaining() == 0 ||
                                                     (r.remaining() == 1 && peek.ReadU8(skip) && skip == 0);
      if (end) break;
      auto units = WalkLine(r);
      if (!units || ++walked > kMaxPictureSide) return std::nullopt;
      widest = std::max(widest, *units);
    }
    if (header == 0) {
      lines = static_cast<uint16_t>(walked);
      if (height_ != 0 && lines != height_) return std::nullopt;
    }
    uint8_t last = 0;
    if (r.remaining() == 1 && (!r.ReadU8(last) || last != 0)) return std::nullopt;
    if (r.remaining() != 0 || lines == 0) return std::nullopt;
    facts.width = widest * (unit_ == kOneBitUnit ? 2 : unit_);
    facts.height = uint32_t{first} + lines;
    facts.wholePicture = header == 0;
    return facts;
  }
  void Accept(const FrameFacts& facts) override {
    if (facts.wholePicture && height_ == 0) height_ = facts.height;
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
  uint32_t height_;  // 0 until a frame of the whole picture tells it
};

}  // namespace

std::unique_ptr<Walker> MakeRleWalker(uint32_t unitBytes, uint32_t height) {
  return std::make_unique<RleWalker>(unitBytes, height);
}

std::vector<uint32_t> RleUnits(uint16_t depth) {
  if (depth == 24) return {3};
  if (depth == 16) return {2};
  if (depth == 1) return {kOneBitUnit};
  if (depth != 0) return {4};
  return {4, 3, 2, kOneBitUnit};
}

}  // namespace movie
