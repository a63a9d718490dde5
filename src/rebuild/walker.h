// Rebuilding a movie from its data fork alone: the codec walkers. A walker looks at one position
// of the media and says whether a whole frame of its codec starts there, how long it is and what
// the frame tells about the movie (its picture size, so far as the codec carries it). Every
// walker reads through movie::ByteReader and accepts a frame only when it parses completely and
// uses up exactly the length it declares.
#ifndef KESTRUNE_MOVIE_REBUILD_WALKER_H
#define KESTRUNE_MOVIE_REBUILD_WALKER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "judge.h"
#include "reader.h"

namespace movie::rebuild {

// The largest picture side a rebuilt movie may have, and the most frames (and so chunks) a scan
// accepts.
constexpr uint32_t kMaxPictureSide = 4096;
constexpr std::size_t kMaxFrames = 1u << 20;
// The most strips a Cinepak frame may hold.
constexpr uint16_t kMaxCinepakStrips = 32;

// What one frame tells. A side of 0 is not known from this frame.
struct FrameFacts {
  std::size_t length = 0;
  uint32_t width = 0;   // 'rle ': the widest line, in bytes of pixel data (see MakeRleWalker)
  uint32_t height = 0;  // 'rle ': one past the last line the frame changes
  uint32_t blocks = 0;  // 'smc ', 'rpza': the 4x4 blocks the frame covers
  bool wholePicture = false;  // 'rle ': a frame without a line range, of every line
};

class Walker {
 public:
  virtual ~Walker() = default;
  virtual uint32_t codec() const = 0;
  // Whether a whole frame starts at bytes[0] (bytes runs to the end of the media). afterFrame:
  // the position follows a frame directly, so that a frame too small to tell from other data
  // (a 'no change' frame) may be accepted.
  virtual std::optional<FrameFacts> TryFrame(std::span<const uint8_t> bytes,
                                             bool afterFrame) const = 0;
  // Called with every frame the scan accepts, so that a walker learns what later frames must
  // agree with (the block count of 'smc ', say).
  virtual void Accept(const FrameFacts& /*facts*/) {}
};

// The walkers, one per codec. blocks: the 4x4 blocks a frame must cover, 0 to learn it from the
// first frame. unitBytes: the bytes of one pixel group of 'rle ' (4 for depths 1 to 8 and 32, 3
// for 24, 2 for 16; 1 for the lines of 1-bit frames, whose groups are 2 bytes of 16 pixels);
// height: the lines of a frame without a line range, 0 to learn it from the first. frameBytes: the size of one raw frame.
std::unique_ptr<Walker> MakeCinepakWalker();
std::unique_ptr<Walker> MakeRpzaWalker(uint32_t blocks);
std::unique_ptr<Walker> MakeSmcWalker(uint32_t blocks);
std::unique_ptr<Walker> MakeRleWalker(uint32_t unitBytes, uint32_t height);
constexpr uint32_t kOneBitUnit = 1;
std::unique_ptr<Walker> MakeRawWalker(std::size_t frameBytes);

// The two block codecs share their frame header (walk_rpza.cpp): a byte, which is the magic
// byte where the codec has one, and the frame's length in 24 bits; walk covers the opcodes
// after it and gives the blocks they cover, nothing when they do not parse or pass limit.
using BlockWalk = std::optional<uint32_t> (*)(movie::ByteReader frame, uint32_t limit);
std::unique_ptr<Walker> MakeBlockWalker(uint32_t codec, std::optional<uint8_t> magic,
                                        BlockWalk walk, uint32_t blocks);

// The 4x4 blocks of a picture of that size.
constexpr uint32_t BlockCount(uint32_t width, uint32_t height) {
  return ((width + 3) / 4) * ((height + 3) / 4);
}

// The runs of pixel data of the frames (offset and length in the media), for the judges of
// judge.h: the copy runs and repeated groups of 'rle ' (of groups of unitBytes).
PixelRuns RlePixelRuns(std::span<const uint8_t> media,
                       const std::vector<std::pair<std::size_t, std::size_t>>& frames,
                       uint32_t unitBytes);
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
