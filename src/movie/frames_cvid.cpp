// Cinepak ('cvid'): a frame header (flags, 24-bit length, width, height, strip count), then the
// strips, each a 12-byte header (id, length, its rectangle) and chunks (id, length) that fill it
// exactly; the strips fill the frame exactly.
#include "frames.h"
#include "reader.h"

namespace movie {
namespace {

constexpr std::size_t kFrameHeader = 10;
constexpr std::size_t kStripHeader = 12;
constexpr std::size_t kChunkHeader = 4;

bool IsStripId(uint16_t id) { return id == 0x1000 || id == 0x1100; }

// Codebooks (0x20..0x27: full or partial, 12 or 8 bits a vector) and vectors (0x30..0x32).
bool IsChunkId(uint16_t id) { return (id >= 0x2000 && id <= 0x2700) || (id >= 0x3000 && id <= 0x3200); }

bool WalkStrip(ByteReader strip) {
  strip.Skip(kStripHeader);
  while (strip.remaining() > 0) {
    uint16_t id = 0, length = 0;
    if (!strip.ReadU16BE(id) || !strip.ReadU16BE(length)) return false;
    if (!IsChunkId(id & 0xFF00) || length < kChunkHeader) return false;
    if (!strip.Skip(length - kChunkHeader)) return false;
  }
  return true;
}

class CinepakWalker : public Walker {
 public:
  uint32_t codec() const override { return FourCC("cvid"); }

  std::optional<FrameFacts> TryFrame(std::span<const uint8_t> bytes, bool) const override {
    ByteReader r(bytes);
    uint32_t head = 0;
    uint16_t width = 0, height = 0, strips = 0;
    if (!r.ReadU32BE(head) || !r.ReadU16BE(width) || !r.ReadU16BE(height) ||
        !r.ReadU16BE(strips)) {
      return std::nullopt;
    }
    const std::size_t length = head & 0x00FFFFFF;
    if ((head >> 24) > 1 || length < kFrameHeader || length > bytes.size()) return std::nullopt;
    if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
      return std::nullopt;
    }
    if (strips == 0 || strips > kMaxCinepakStrips) return std::nullopt;
    r = ByteReader(bytes.first(length));
    r.Skip(kFrameHeader);
    for (uint16_t s = 0; s < strips; ++s) {
      uint16_t id = 0, stripLength = 0;
      ByteReader peek = r, strip;
      if (!peek.ReadU16BE(id) || !peek.ReadU16BE(stripLength)) return std::nullopt;
      if (!IsStripId(id) || stripLength < kStripHeader || !r.Sub(stripLength, strip)) {
        return std::nullopt;
      }
      if (!WalkStrip(strip)) return std::nullopt;
    }
    if (r.remaining() != 0) return std::nullopt;
    FrameFacts facts;
    facts.length = length;
    facts.width = width;
    facts.height = height;
    return facts;
  }
};

}  // namespace

std::unique_ptr<Walker> MakeCinepakWalker() { return std::make_unique<CinepakWalker>(); }

}  // namespace movie
