// Small hand-made frames of every codec the rebuild walks, and data forks made of them, for the
// rebuild's tests.
#ifndef KESTRUNE_TESTS_REBUILD_REBUILD_FIXTURES_H
#define KESTRUNE_TESTS_REBUILD_REBUILD_FIXTURES_H

#include <cstdint>
#include <vector>

#include "reader.h"
#include "resource_fork_builder.h"

namespace rebuild_test {

using Bytes = std::vector<uint8_t>;
constexpr auto Put16 = movie_test::AppendU16;
constexpr auto Put32 = movie_test::AppendU32;
inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Puts the frame's length into its first four bytes, under the given top byte.
inline Bytes Sized(Bytes frame, uint8_t top = 0) {
  movie::StoreU32BE(frame.data(), (uint32_t{top} << 24) | static_cast<uint32_t>(frame.size()));
  return frame;
}

// 'rle ' lines, each one run of `groups` repeats of the group, and the encoder's closing 0.
inline void RepeatedLines(Bytes& f, uint16_t lines, const Bytes& group, uint8_t groups) {
  for (uint16_t i = 0; i < lines; ++i) {
    f.push_back(1);
    f.push_back(static_cast<uint8_t>(256 - groups));
    Append(f, group);
    f.push_back(0xFF);
  }
  f.push_back(0);
}

// 'rle ' with a line range: `lines` lines from `first`, each one run of `groups` (2 to 127)
// repeats of the group (whose size is the pixel group of the depth), and the encoder's
// closing 0.
inline Bytes RleFrame(uint16_t first, uint16_t lines, const Bytes& group, uint8_t groups = 4) {
  Bytes f(4);
  Put16(f, 0x0008);
  Put16(f, first);
  Put16(f, 0);
  Put16(f, lines);
  Put16(f, 0);
  RepeatedLines(f, lines, group, groups);
  return Sized(f, 0x40);
}

// 'rle ' without a line range, changing every one of `lines` lines: each one run of `groups`
// repeats of the group, and the encoder's closing 0.
inline Bytes RleWholeFrame(uint16_t lines, const Bytes& group, uint8_t groups = 4) {
  Bytes f(4);
  Put16(f, 0);
  RepeatedLines(f, lines, group, groups);
  return Sized(f);
}

// The frame that changes no line, as ffmpeg writes it: the header and the closing 0 (7 bytes).
inline Bytes RleNoChangeFrame() { return Sized({0, 0, 0, 0, 0, 0, 0}); }

// 'rle ' with a line range over the whole picture, every line one copy run of `groups` (up to
// 127) groups of 4 bytes, byte b of line y being byte(y, b).
template <typename Byte>
Bytes RlePictureFrame(uint16_t lines, uint8_t groups, Byte byte) {
  Bytes f(4);
  Put16(f, 0x0008);
  Put16(f, 0);
  Put16(f, 0);
  Put16(f, lines);
  Put16(f, 0);
  for (uint16_t y = 0; y < lines; ++y) {
    f.push_back(1);
    f.push_back(groups);
    for (int b = 0; b < groups * 4; ++b) f.push_back(byte(y, b));
    f.push_back(0xFF);
  }
  f.push_back(0);
  return Sized(f, 0x40);
}

// The same, of noise from `seed`: noise agrees alike at every depth of 8 bits or fewer.
inline Bytes RleNoiseFrame(uint16_t lines, uint8_t groups, uint32_t seed) {
  uint32_t x = seed;
  return RlePictureFrame(lines, groups, [&x](uint16_t, int) {
    x = x * 1103515245u + 12345u;
    return static_cast<uint8_t>(x >> 23);
  });
}

// 'smc ' of sixteen-colour blocks whose colours are colour(x, y) at each pixel of a picture
// `across` blocks wide.
template <typename Colour>
Bytes SmcPictureFrame(uint32_t across, uint32_t down, Colour colour) {
  Bytes f(4);
  for (uint32_t b = 0; b < across * down; ++b) {
    f.push_back(0xE0);
    for (uint32_t p = 0; p < 16; ++p) {
      f.push_back(colour((b % across) * 4 + p % 4, (b / across) * 4 + p / 4));
    }
  }
  return Sized(f);
}

// 1-bit 'rle ' of `lines` lines from `first` (a line range unless the frame changes every line
// from 0): each line copies `groups` groups of 2 bytes (16 pixels) of pixel(line, byte), and a
// code of 0 ends the frame.
template <typename Pixel>
Bytes RleOneBitFrame(uint16_t first, uint16_t lines, uint8_t groups, bool range, Pixel pixel) {
  Bytes f(4);
  Put16(f, range ? 0x0008 : 0);
  if (range) {
    Put16(f, first);
    Put16(f, 0);
    Put16(f, lines);
    Put16(f, 0);
  }
  for (uint16_t line = 0; line < lines; ++line) {
    f.push_back(0x80);
    f.push_back(groups);
    for (int b = 0; b < groups * 2; ++b) f.push_back(pixel(first + line, b));
  }
  f.push_back(0);
  f.push_back(0);
  return Sized(f, range ? 0x40 : 0);
}

// 'cvid': one strip of a codebook and a vector chunk.
inline Bytes CinepakFrame(uint16_t width, uint16_t height) {
  Bytes strip;
  Put16(strip, 0x1000);
  Put16(strip, 12 + 16 + 8);
  Put16(strip, 0);
  Put16(strip, 0);
  Put16(strip, height);
  Put16(strip, width);
  Put16(strip, 0x2000);
  Put16(strip, 16);
  strip.resize(strip.size() + 12, 0x55);
  Put16(strip, 0x3000);
  Put16(strip, 8);
  Put32(strip, 0);
  Bytes f(4);
  Put16(f, width);
  Put16(f, height);
  Put16(f, 1);
  Append(f, strip);
  return Sized(f);
}

// 'smc ' covering `blocks` blocks with one-colour opcodes of up to 16 blocks.
inline Bytes SmcFrame(uint32_t blocks) {
  Bytes f(4);
  for (; blocks > 0; blocks -= blocks > 16 ? 16 : blocks) {
    f.push_back(static_cast<uint8_t>(0x60 | ((blocks > 16 ? 16 : blocks) - 1)));
    f.push_back(0x2A);
  }
  return Sized(f);
}

// 'rpza' covering `blocks` blocks with one-colour opcodes of up to 32 blocks.
inline Bytes RpzaFrame(uint32_t blocks) {
  Bytes f(4);
  for (; blocks > 0; blocks -= blocks > 32 ? 32 : blocks) {
    f.push_back(static_cast<uint8_t>(0xA0 | ((blocks > 32 ? 32 : blocks) - 1)));
    Put16(f, 0x7C00);
  }
  return Sized(f, 0xE1);
}

// `count` mono 'ima4' packets with step indexes 0 to 88.
inline Bytes ImaPackets(std::size_t count) {
  Bytes b;
  for (std::size_t i = 0; i < count; ++i) {
    Put16(b, static_cast<uint16_t>(0x1200 | (i * 13 % 89)));
    b.resize(b.size() + 32, static_cast<uint8_t>(0x17 * (i + 1)));
  }
  return b;
}

// A Macintosh data fork: an 'mdat' of size 0 holding the pieces in order.
inline Bytes Fork(const std::vector<Bytes>& pieces) {
  Bytes fork = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
  for (const Bytes& p : pieces) Append(fork, p);
  return fork;
}

}  // namespace rebuild_test

#endif
