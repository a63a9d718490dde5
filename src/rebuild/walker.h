// Rebuilding a movie from its data fork alone: the codec walkers. The walkers of the codecs whose
// frames carry their own structure are the toolbox's (frames.h); here are the walker of raw
// video, whose frames are runs of one length, what the judges take from the frames, and the
// sound between them.
#ifndef KESTRUNE_MOVIE_REBUILD_WALKER_H
#define KESTRUNE_MOVIE_REBUILD_WALKER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "frames.h"
#include "judge.h"
#include "reader.h"

namespace movie::rebuild {

// The largest picture side a rebuilt movie may have is a frame's; the most frames (and so
// chunks) a scan accepts.
using movie::kMaxPictureSide;
constexpr std::size_t kMaxFrames = 1u << 20;

// The walker of raw video: a frame is any frameBytes bytes.
std::unique_ptr<Walker> MakeRawWalker(std::size_t frameBytes);

// The pictures of 'rle ' frames of pixel groups of 4 bytes (depths of 8 bits and fewer) decoded
// one after another onto a picture of `groups` groups and `height` lines (up to
// kMaxJudgedRunBytes); empty when it would not hold one.
Pictures RlePictures(std::span<const uint8_t> media,
                     const std::vector<std::pair<std::size_t, std::size_t>>& frames, uint32_t groups,
                     uint32_t height);
// The pictures of 'smc ' frames of that size decoded one after another (up to
// kMaxJudgedRunBytes); empty when the size is not known.
Pictures SmcPictures(std::span<const uint8_t> media,
                     const std::vector<std::pair<std::size_t, std::size_t>>& frames, uint32_t width,
                     uint32_t height);

// Raw video: the layout the bytes show, without a header to read. stride: a lag at which bytes
// repeat (one row); frameBytes: the period of rows (one frame), which divides the media into
// whole frames; bytesPerPixel from the lags at which neighbouring pixels agree (given when not
// 0). A byte a pixel is taken for an index into the standard colour table, so that rows are
// compared by colour. When no period of rows stands out, a picture of `shape` (width over
// height, 0 for none) is taken. Nothing when no frame stands out clearly (noise, or media that
// are not raw frames alone).
struct RawLayout {
  std::size_t stride = 0;
  std::size_t frameBytes = 0;
  uint32_t bytesPerPixel = 0;
};
std::optional<RawLayout> EstimateRawLayout(std::span<const uint8_t> media, double shape,
                                           uint32_t bytesPerPixel);

// Sound between the frames carries no header of its own: its format comes from a sibling movie
// or the user. Only 'ima4' can be checked: packets of 34 bytes a channel, each starting with a
// predictor and a step index of at most 88.
struct SoundFormat {
  uint32_t format = 0;    // 'raw ' (8-bit offset binary), 'twos' (signed), 'ima4'
  uint16_t channels = 1;
  uint16_t bits = 8;      // of a decoded sample
  uint32_t rate = 0;      // sample frames a second
};
constexpr std::size_t kImaPacketBytes = 34;
constexpr uint32_t kImaFramesPerPacket = 64;

// Whether the format is one a rebuilt movie can describe, with a size of its unit of sound.
bool IsKnownSound(const SoundFormat& sound);
// The bytes of the smallest whole piece of the sound: one sample frame, or one 'ima4' packet
// for every channel.
std::size_t SoundBlockBytes(const SoundFormat& sound);
// The sample frames in that many bytes (a whole number of blocks).
uint64_t SoundFrames(const SoundFormat& sound, uint64_t bytes);
// Whether bytes[0, SoundBlockBytes) can be a block of the sound.
bool IsSoundBlock(const SoundFormat& sound, std::span<const uint8_t> bytes);

}  // namespace movie::rebuild

#endif
