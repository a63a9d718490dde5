// Graphics ('smc '): its frames decoded as a player decodes them, for the judges. The frames are
// walked by the toolbox's walker (frames_smc.cpp), which tells their layout.
#include "frames.h"
#include "reader.h"
#include "walker.h"

namespace movie::rebuild {
namespace {

// Decodes frames onto one canvas of whole blocks, as a player would, for judging: the colour
// sets of the two-, four- and eight-colour opcodes are kept in their tables of 256.
class SmcCanvas {
 public:
  // Sizes round up to whole blocks: a width of 10 gives 3 blocks across and lines of 12 bytes. The
  // zeros show wherever no frame has drawn yet.
  SmcCanvas(uint32_t width, uint32_t height)
      : across_((width + 3) / 4), down_((height + 3) / 4), pixels_(std::size_t{across_} * down_ * 16, 0) {}
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  uint32_t stride() const { return across_ * 4; }

  // Draws over what earlier frames left, so blocks that an opcode passes over keep their old
  // pixels. When the data runs short it returns, and blocks already drawn stay.
  void Frame(ByteReader r) {
    uint32_t block = 0;
    const uint32_t blocks = across_ * down_;
    if (!r.Skip(4)) return;
    while (r.remaining() > 0 && block < blocks) {
      uint8_t opcode = 0;
      r.ReadU8(opcode);
      uint32_t n = 0;
      const uint8_t kind = opcode & 0xF0;
      if (kind <= 0x70 && !SmcOpcodeBlocks(opcode, r, n)) return;
      // From 0x80 up the count is in the low four bits, 1 to 16: 0x83 means 4 blocks.
      if (kind >= 0x80) n = (opcode & 0x0F) + 1u;
      switch (kind) {
        case 0x00: case 0x10: block += n; break;
        case 0x20: case 0x30:
          // The source moves along with the target, so the block before the run is repeated n
          // times. Block 0 has none before it, and nothing is drawn there.
          for (; n > 0 && block > 0 && block < blocks; --n, ++block) Copy(block - 1, block);
          break;
        case 0x40: case 0x50:
          // The count is of pairs: at block 5 with n = 1, block 3 goes to 5 and 4 to 6. Longer
          // runs go on alternating the two.
          for (n *= 2; n > 0 && block > 1 && block < blocks; --n, ++block) Copy(block - 2, block);
          break;
        case 0x60: case 0x70: {
          uint8_t colour = 0;
          if (!r.ReadU8(colour)) return;
          for (; n > 0 && block < blocks; --n, ++block) Fill(block, [&](int) { return colour; });
          break;
        }
        case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xC0: case 0xD0: {
          const std::size_t size = kind <= 0x90 ? 2 : kind <= 0xB0 ? 4 : 8;
          std::vector<uint8_t>& table = size == 2 ? pairs_ : size == 4 ? quads_ : octets_;
          // A reference, so the increment below changes the member. Its 8 bits wrap from 255 to 0,
          // which overwrites set 0 instead of passing the table's end.
          uint8_t& next = size == 2 ? nextPair_ : size == 4 ? nextQuad_ : nextOctet_;
          std::size_t at = 0;
          if (kind == 0x80 || kind == 0xA0 || kind == 0xC0) {
            table.resize(256 * size, 0);
            at = std::size_t{next++} * size;
            for (std::size_t i = 0; i < size; ++i) {
              if (!r.ReadU8(table[at + i])) return;
            }
          } else {
            uint8_t index = 0;
            if (!r.ReadU8(index)) return;
            // A frame may name a set before any was stored; sizing the table here makes that
            // lookup give colour 0 instead of reading an empty vector.
            table.resize(256 * size, 0);
            at = std::size_t{index} * size;
          }
          for (; n > 0 && block < blocks; --n, ++block) {
            uint8_t flags[6] = {};
            // Sixteen pixels at 1, 2 or 3 bits each.
            const std::size_t flagBytes = size == 2 ? 2 : size == 4 ? 4 : 6;
            for (std::size_t i = 0; i < flagBytes; ++i) {
              if (!r.ReadU8(flags[i])) return;
            }
            Fill(block, [&](int p) { return table[at + Index(size, flags, p)]; });
          }
          break;
        }
        case 0xE0:
          for (; n > 0 && block < blocks; --n, ++block) {
            uint8_t colours[16] = {};
            for (uint8_t& c : colours) {
              if (!r.ReadU8(c)) return;
            }
            Fill(block, [&](int p) { return colours[p]; });
          }
          break;
        default: return;
      }
    }
  }

 private:
  // The colour index of pixel p (0 to 15, row by row) of a block with these flags.
  static std::size_t Index(std::size_t size, const uint8_t* f, int p) {
    if (size == 2) return ((f[p / 8] >> (7 - p % 8)) & 1u);
    if (size == 4) return ((f[p / 4] >> (6 - 2 * (p % 4))) & 3u);
    // Eight colours: 3 bits a pixel, the low nibbles of the three 16-bit words carrying the
    // bottom half's first bits.
    const uint32_t v1 = (uint32_t{f[0]} << 8) | f[1], v2 = (uint32_t{f[2]} << 8) | f[3],
                   v3 = (uint32_t{f[4]} << 8) | f[5];
    const uint32_t a = ((v1 & 0xFFF0) << 8) | (v2 >> 4);
    // Pixels 8 to 11 come from the top 12 bits of v3; the low nibbles of v1, v2 and v3, in that
    // order, form the 12 bits of pixels 12 to 15.
    const uint32_t b = ((v3 & 0xFFF0) << 8) | ((v1 & 0x0F) << 8) | ((v2 & 0x0F) << 4) | (v3 & 0x0F);
    const uint32_t flags = p < 8 ? a : b;
    return (flags >> (21 - 3 * (p % 8))) & 7u;
  }
  // Calls colour with 0 to 15, row by row. It checks no bounds, so callers must keep block below
  // across_ * down_. With across_ at 3, block 4 starts at x = 4, y = 4.
  template <typename Colour>
  void Fill(uint32_t block, Colour colour) {
    const std::size_t x = (block % across_) * 4, y = (block / across_) * 4;
    for (int p = 0; p < 16; ++p) {
      pixels_[(y + static_cast<std::size_t>(p / 4)) * stride() + x + static_cast<std::size_t>(p % 4)] = colour(p);
    }
  }
  void Copy(uint32_t from, uint32_t to) {
    const std::size_t fx = (from % across_) * 4, fy = (from / across_) * 4;
    Fill(to, [&](int p) {
      return pixels_[(fy + static_cast<std::size_t>(p / 4)) * stride() + fx + static_cast<std::size_t>(p % 4)];
    });
  }

  // Must stay declared before pixels_: members are initialised in this order, and the constructor
  // sizes pixels_ from these two.
  const uint32_t across_, down_;
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t> pairs_, quads_, octets_;
  uint8_t nextPair_ = 0, nextQuad_ = 0, nextOctet_ = 0;
};

}  // namespace

Pictures SmcPictures(std::span<const uint8_t> media,
                     const std::vector<std::pair<std::size_t, std::size_t>>& frames, uint32_t width,
                     uint32_t height) {
  Pictures out;
  if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
      std::size_t{width} * height > kMaxJudgedRunBytes) {
    return out;
  }
  out.rowBytes = width;
  out.rows = height;
  SmcCanvas canvas(width, height);
  ByteReader all(media);
  for (const auto& [offset, length] : frames) {
    ByteReader frame;
    // A range that cannot be sliced adds no picture, so there may be fewer pictures than frames.
    if (!all.Slice(offset, length, frame)) continue;
    canvas.Frame(frame);
    // Stopping before the insert keeps the bytes a whole number of pictures.
    if (out.bytes.size() + std::size_t{width} * height > kMaxJudgedRunBytes) break;
    for (uint32_t y = 0; y < height; ++y) {
      // Leaves out the padding to whole blocks: at width 10 the last 2 bytes of each 12-byte line
      // are dropped.
      const auto row = canvas.pixels().begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * canvas.stride());
      out.bytes.insert(out.bytes.end(), row, row + width);
    }
  }
  return out;
}

}  // namespace movie::rebuild
