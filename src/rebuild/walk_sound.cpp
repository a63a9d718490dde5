// Sound runs between frames: how big a whole piece of each format is, and the one check the
// bytes allow ('ima4' packet headers).
#include "reader.h"
#include "walker.h"

namespace movie::rebuild {
namespace {

constexpr uint8_t kMaxImaStepIndex = 88;
constexpr uint8_t kStepIndexMask = 0x7F;

}  // namespace

bool IsKnownSound(const SoundFormat& s) {
  if (s.channels == 0 || s.channels > 2 || s.rate == 0) return false;
  switch (s.format) {
    case FourCC("ima4"): return true;
    case FourCC("raw "): return s.bits == 8;
    case FourCC("twos"): return s.bits == 8 || s.bits == 16;
    default: return false;
  }
}

std::size_t SoundBlockBytes(const SoundFormat& s) {
  if (s.format == FourCC("ima4")) return kImaPacketBytes * s.channels;
  return std::size_t{s.channels} * (s.bits / 8u);
}

uint64_t SoundFrames(const SoundFormat& s, uint64_t bytes) {
  const uint64_t blocks = bytes / SoundBlockBytes(s);
  return s.format == FourCC("ima4") ? blocks * kImaFramesPerPacket : blocks;
}

bool IsSoundBlock(const SoundFormat& s, std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (s.format != FourCC("ima4")) return r.remaining() >= SoundBlockBytes(s);
  for (uint16_t c = 0; c < s.channels; ++c) {
    uint16_t header = 0;
    if (!r.ReadU16BE(header) || (header & kStepIndexMask) > kMaxImaStepIndex) return false;
    if (!r.Skip(kImaPacketBytes - 2)) return false;
  }
  return true;
}

}  // namespace movie::rebuild
