// Animation ('rle '): its frames decoded into pictures, for the judges. The frames are walked
// by the toolbox's walker (frames_rle.cpp), which tells their layout.
#include "judge.h"
#include "reader.h"
#include "walker.h"

namespace movie::rebuild {
namespace {

// Decodes one frame onto the canvas (`rowBytes` a line, groups of 4 bytes), as a player would;
// what lies outside the canvas is not drawn.
void DrawFrame(ByteReader r, std::vector<uint8_t>& canvas, std::size_t rowBytes) {
  constexpr std::size_t unit = 4;
  const std::size_t lines = canvas.size() / rowBytes;
  uint16_t header = 0, first = 0, count = 0xFFFF;  // without a line range: up to the frame's end
  if (!r.Skip(4) || !r.ReadU16BE(header)) return;
  if (header == kRleHasLineRange && (!r.ReadU16BE(first) || !r.Skip(2) || !r.ReadU16BE(count) || !r.Skip(2))) return;
  const auto put = [&](std::size_t line, std::size_t group, std::span<const uint8_t> bytes) {
    if (line < lines && (group + 1) * unit <= rowBytes) {
      std::copy(bytes.begin(), bytes.end(), canvas.begin() + static_cast<std::ptrdiff_t>(line * rowBytes + group * unit));
    }
  };
  for (std::size_t line = first; line < std::size_t{first} + count; ++line) {
    uint8_t skip = 0;
    if (r.remaining() <= 1 || !r.ReadU8(skip)) return;
    std::size_t x = skip ? skip - 1u : 0;
    for (;;) {
      uint8_t code = 0;
      if (!r.ReadU8(code)) return;
      const auto n = static_cast<int8_t>(code);
      if (n == -1) break;
      std::span<const uint8_t> group;
      if (n == 0) {
        if (!r.ReadU8(skip)) return;
        x += skip ? skip - 1u : 0;
      } else if (n < 0) {
        if (!r.ReadSpan(unit, group)) return;
        for (int i = 0; i < -n; ++i) put(line, x++, group);
      } else {
        for (int i = 0; i < n; ++i) {
          if (!r.ReadSpan(unit, group)) return;
          put(line, x++, group);
        }
      }
    }
  }
}

}  // namespace


Pictures RlePictures(std::span<const uint8_t> media,
                     const std::vector<std::pair<std::size_t, std::size_t>>& frames, uint32_t groups,
                     uint32_t height) {
  Pictures out;
  const std::size_t rowBytes = std::size_t{groups} * 4;
  if (groups == 0 || height == 0 || rowBytes * height > kMaxJudgedRunBytes) return out;
  out.rowBytes = static_cast<uint32_t>(rowBytes);
  out.rows = height;
  std::vector<uint8_t> canvas(rowBytes * height, 0);
  ByteReader all(media);
  for (const auto& [offset, length] : frames) {
    ByteReader frame;
    if (!all.Slice(offset, length, frame)) continue;
    DrawFrame(frame, canvas, rowBytes);
    if (out.bytes.size() + canvas.size() > kMaxJudgedRunBytes) break;
    out.bytes.insert(out.bytes.end(), canvas.begin(), canvas.end());
  }
  return out;
}

}  // namespace movie::rebuild
