// Graphics ('smc '): a 32-bit field whose low 24 bits are the frame's length, then opcodes that
// each cover a number of 4x4 blocks; the blocks must add up to the picture's. There is no magic
// byte, so the block count comes from the picture size or from the first frame.
#include "frames.h"
#include "reader.h"

namespace movie {
namespace {

// Walks the opcodes; the blocks covered, or nothing when they do not parse or overshoot limit.
std::optional<uint32_t> WalkBlocks(ByteReader r, uint32_t limit) {
  uint32_t done = 0;
  while (r.remaining() > 0) {
    uint8_t opcode = 0;
    r.ReadU8(opcode);
    uint32_t n = 0;
    std::size_t perBlock = 0, lead = 0;
    switch (opcode & 0xF0) {
      case 0x00: case 0x10:  // skip
        if (!SmcOpcodeBlocks(opcode, r, n)) return std::nullopt;
        break;
      case 0x20: case 0x30:  // repeat the last block
        if (!SmcOpcodeBlocks(opcode, r, n) || done == 0) return std::nullopt;
        break;
      case 0x40: case 0x50:  // repeat the last pair
        if (!SmcOpcodeBlocks(opcode, r, n) || done < 2) return std::nullopt;
        n *= 2;
        break;
      case 0x60: case 0x70:  // one colour
        if (!SmcOpcodeBlocks(opcode, r, n)) return std::nullopt;
        lead = 1;
        break;
      case 0x80: case 0x90:  // two colours: a new pair, or one from the table
        n = (opcode & 0x0F) + 1u;
        lead = (opcode & 0xF0) == 0x80 ? 2 : 1;
        perBlock = 2;
        break;
      case 0xA0: case 0xB0:
        n = (opcode & 0x0F) + 1u;
        lead = (opcode & 0xF0) == 0xA0 ? 4 : 1;
        perBlock = 4;
        break;
      case 0xC0: case 0xD0:
        n = (opcode & 0x0F) + 1u;
        lead = (opcode & 0xF0) == 0xC0 ? 8 : 1;
        perBlock = 6;
        break;
      case 0xE0:
        n = (opcode & 0x0F) + 1u;
        perBlock = 16;
        break;
      default: return std::nullopt;
    }
    if (!r.Skip(lead) || (perBlock != 0 && n > r.remaining() / perBlock)) return std::nullopt;
    r.Skip(perBlock * n);
    if (n > limit - done) return std::nullopt;
    done += n;
  }
  return done;
}

}  // namespace

bool SmcOpcodeBlocks(uint8_t opcode, ByteReader& r, uint32_t& blocks) {
  if (opcode & 0x10) {
    uint8_t n = 0;
    if (!r.ReadU8(n)) return false;
    blocks = n + 1u;
  } else {
    blocks = (opcode & 0x0F) + 1u;
  }
  return true;
}

std::unique_ptr<Walker> MakeSmcWalker(uint32_t blocks) {
  return MakeBlockWalker(FourCC("smc "), std::nullopt, WalkBlocks, blocks);
}

}  // namespace movie
