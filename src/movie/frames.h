// The frames of the video codecs whose frames carry their own structure: Animation ('rle '),
// Graphics ('smc '), Apple Video ('rpza') and Cinepak ('cvid'). A walker looks at one position of
// the media and says whether a whole frame of its codec starts there, how long it is and what
// the frame tells about the movie (its picture size, so far as the codec carries it). Every
// walker reads through movie::ByteReader and accepts a frame only when it parses completely and
// uses up exactly the length it declares. The rebuild walks a data fork's media with them; the
// recogniser asks them whether a movie's first frames are where its chunks say.
#ifndef KESTRUNE_MOVIE_FRAMES_H
#define KESTRUNE_MOVIE_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "reader.h"

namespace movie {

// The largest picture side a frame may have.
constexpr uint32_t kMaxPictureSide = 4096;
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
// height: the lines of a frame without a line range, 0 to learn it from the first.
std::unique_ptr<Walker> MakeCinepakWalker();
std::unique_ptr<Walker> MakeRpzaWalker(uint32_t blocks);
std::unique_ptr<Walker> MakeSmcWalker(uint32_t blocks);
std::unique_ptr<Walker> MakeRleWalker(uint32_t unitBytes, uint32_t height);
constexpr uint32_t kOneBitUnit = 1;

// The sizes of an 'rle ' pixel group a depth allows (unitBytes above): one for a depth that is
// given, every one for a depth of 0 (not known).
std::vector<uint32_t> RleUnits(uint16_t depth);

// 'rle ': the frame header's flag that a line range follows, and the length of a frame that
// carries one (the 32-bit field, the header and the range).
constexpr uint16_t kRleHasLineRange = 0x0008;
constexpr std::size_t kRleLineRangeLength = 14;

// 'smc ': the blocks an opcode of the long or short form covers (the high nibble's low bit says
// a count byte follows, read from r); false when r ends first.
bool SmcOpcodeBlocks(uint8_t opcode, ByteReader& r, uint32_t& blocks);

// The two block codecs share their frame header (frames_rpza.cpp): a byte, which is the magic
// byte where the codec has one, and the frame's length in 24 bits; walk covers the opcodes
// after it and gives the blocks they cover, nothing when they do not parse or pass limit.
using BlockWalk = std::optional<uint32_t> (*)(ByteReader frame, uint32_t limit);
std::unique_ptr<Walker> MakeBlockWalker(uint32_t codec, std::optional<uint8_t> magic,
                                        BlockWalk walk, uint32_t blocks);

// The 4x4 blocks of a picture of that size.
constexpr uint32_t BlockCount(uint32_t width, uint32_t height) {
  return ((width + 3) / 4) * ((height + 3) / 4);
}

// An image description without its colour table, and the fields of it that tell the frames.
constexpr std::size_t kImageDescriptionSize = 86;
struct VideoDescription {
  uint32_t codec = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t depth = 0;  // as the description has it (a greyscale depth has 32 added)
  int16_t colorTableId = -1;
};
// The fields of a video sample description entry (its size field first); nothing when it is
// too short to be one.
std::optional<VideoDescription> ReadVideoDescription(std::span<const uint8_t> entry);

// The walkers that tell frames of video so described, one for each reading the description
// leaves open (each 'rle ' pixel group where the depth is not given); none for a codec whose
// frames cannot be told from other bytes ('raw ', whose frames are any bytes, and every codec
// without a walker here).
std::vector<std::unique_ptr<Walker>> WalkersFor(const VideoDescription& video);

}  // namespace movie

#endif
