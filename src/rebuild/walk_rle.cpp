// Animation ('rle '): the runs of pixel data of its frames, for the judges. The frames are walked
// by the toolbox's walker (frames_rle.cpp), which tells their layout.
#include "judge.h"
#include "reader.h"
#include "walker.h"

namespace movie::rebuild {
namespace {

// The runs of pixel data of one frame (of groups of `unit` bytes), for the judges: every copy
// run and every repeated group, by its offset in the media.
void FrameRuns(ByteReader r, std::size_t at, uint32_t unit, PixelRuns& runs) {
  const std::size_t size = r.remaining();
  uint16_t header = 0, lines = 0xFFFF;  // without a line range: up to the frame's end
  if (!r.Skip(4) || !r.ReadU16BE(header)) return;
  if (header == kRleHasLineRange && (!r.Skip(4) || !r.ReadU16BE(lines) || !r.Skip(2))) return;
  for (uint16_t line = 0; line < lines; ++line) {
    uint8_t skip = 0;
    if (!r.ReadU8(skip)) return;
    for (;;) {
      uint8_t code = 0;
      if (!r.ReadU8(code)) return;
      const auto count = static_cast<int8_t>(code);
      if (count == -1) break;
      const std::size_t offset = at + (size - r.remaining());
      if (count == 0) {
        if (!r.ReadU8(skip)) return;
      } else if (count < 0) {
        if (!r.Skip(unit)) return;
        runs.Add(offset, unit);
      } else {
        const std::size_t bytes = std::size_t{unit} * static_cast<std::size_t>(count);
        if (!r.Skip(bytes)) return;
        runs.Add(offset, bytes);
      }
    }
  }
}

}  // namespace

PixelRuns RlePixelRuns(std::span<const uint8_t> media,
                       const std::vector<std::pair<std::size_t, std::size_t>>& frames,
                       uint32_t unitBytes) {
  PixelRuns runs;
  ByteReader all(media);
  for (const auto& [offset, length] : frames) {
    ByteReader frame;
    if (length >= kRleLineRangeLength && all.Slice(offset, length, frame)) {
      FrameRuns(frame, offset, unitBytes, runs);
    }
  }
  return runs;
}

}  // namespace movie::rebuild
