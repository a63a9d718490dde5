// Video ('rpza'): 0xE1 and a 24-bit frame length, then opcodes that each cover 4x4 blocks:
// skip, one colour, four colours (two end colours and 2-bit indexes), or sixteen colours for
// one block (an opcode byte whose top bit is clear is the first of them).
#include "frames.h"
#include "reader.h"

namespace movie {
namespace {

constexpr uint8_t kMagic = 0xE1;
constexpr std::size_t kFrameHeader = 4;

std::optional<uint32_t> WalkBlocks(ByteReader r, uint32_t limit) {
  uint32_t done = 0;
  while (r.remaining() > 0) {
    uint8_t opcode = 0;
    r.ReadU8(opcode);
    uint32_t n = (opcode & 0x1F) + 1u;
    std::size_t bytes = 0;
    if ((opcode & 0x80) == 0) {
      // A colour: the 16-colour block, or the four-colour form with this as its first colour.
      uint8_t low = 0, next = 0;
      if (!r.ReadU8(low)) return std::nullopt;
      ByteReader peek = r;
      n = 1;
      bytes = peek.ReadU8(next) && (next & 0x80) ? 2 + 4 : 30;
    } else {
      switch (opcode & 0xE0) {
        case 0x80: break;                  // skip
        case 0xA0: bytes = 2; break;       // one colour for n blocks
        case 0xC0: bytes = 4 + 4 * std::size_t{n}; break;  // two colours, n blocks of indexes
        default: return std::nullopt;
      }
    }
    if (!r.Skip(bytes) || n > limit - done) return std::nullopt;
    done += n;
  }
  return done;
}

// The frame header both block codecs share: a byte (the magic byte where the codec has one),
// the frame's length in 24 bits; then the opcodes, which must cover the picture's blocks.
class BlockWalker : public Walker {
 public:
  BlockWalker(uint32_t codec, std::optional<uint8_t> magic, BlockWalk walk, uint32_t blocks)
      : codec_(codec), magic_(magic), walk_(walk), blocks_(blocks) {}
  uint32_t codec() const override { return codec_; }

  std::optional<FrameFacts> TryFrame(std::span<const uint8_t> bytes, bool) const override {
    ByteReader r(bytes);
    uint32_t head = 0;
    if (!r.ReadU32BE(head) || (magic_ && (head >> 24) != *magic_)) return std::nullopt;
    const std::size_t length = head & 0x00FFFFFF;
    ByteReader frame;
    if (length <= kFrameHeader || !r.Slice(kFrameHeader, length - kFrameHeader, frame)) {
      return std::nullopt;
    }
    const uint32_t limit = blocks_ ? blocks_ : BlockCount(kMaxPictureSide, kMaxPictureSide);
    auto blocks = walk_(frame, limit);
    if (!blocks || *blocks == 0 || (blocks_ && *blocks != blocks_)) return std::nullopt;
    FrameFacts facts;
    facts.length = length;
    facts.blocks = *blocks;
    return facts;
  }
  void Accept(const FrameFacts& facts) override {
    if (blocks_ == 0) blocks_ = facts.blocks;
  }

 private:
  const uint32_t codec_;
  const std::optional<uint8_t> magic_;
  const BlockWalk walk_;
  uint32_t blocks_;
};

}  // namespace

std::unique_ptr<Walker> MakeBlockWalker(uint32_t codec, std::optional<uint8_t> magic,
                                        BlockWalk walk, uint32_t blocks) {
  return std::make_unique<BlockWalker>(codec, magic, walk, blocks);
}

std::unique_ptr<Walker> MakeRpzaWalker(uint32_t blocks) {
  return MakeBlockWalker(FourCC("rpza"), kMagic, WalkBlocks, blocks);
}

}  // namespace movie
