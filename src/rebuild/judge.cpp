// Judging pictures (see judge.h).
#include "judge.h"

#include <algorithm>

#include "reader.h"

namespace movie::rebuild {
namespace {

// Calls f with every pixel of the runs at that depth, and with a run's end.
template <typename Pixel, typename End>
void EachPixel(std::span<const uint8_t> media, const PixelRuns& runs, uint16_t depth, Pixel pixel,
               End end) {
  for (const auto& [offset, length] : runs.runs) {
    // The length is checked by subtraction because offset + length could wrap. A run that does not
    // fit in the media is left out whole, with no call to end.
    if (offset > media.size() || length > media.size() - offset) continue;
    for (std::size_t i = 0; i < length; ++i) {
      const uint8_t b = media[offset + i];
      // Pixels come out from the high bits down: at 4 bits the byte 0x3A gives 3, then 10. The
      // depth must be 1, 2, 4 or 8 for the steps to end exactly at shift 0.
      for (int shift = 8 - depth; shift >= 0; shift -= depth) {
        pixel(static_cast<uint8_t>((b >> shift) & ((1 << depth) - 1)));
      }
    }
    // Lets the caller forget its last pixel, so that the end of one run is not paired with the
    // start of the next.
    end();
  }
}

// The sum of the three channel differences, from 0 for equal colours to 765 for black against
// white.
int Distance(const std::array<uint8_t, 3>& a, const std::array<uint8_t, 3>& b) {
  int d = 0;
  for (int c = 0; c < 3; ++c) d += a[c] > b[c] ? a[c] - b[c] : b[c] - a[c];
  return d;
}

}  // namespace

void PixelRuns::Add(std::size_t offset, std::size_t length) {
  // A run over the byte cap is refused whole, not cut, so a later, shorter one may still be taken.
  if (length == 0 || runs.size() >= kMaxJudgedRuns || bytes + length > kMaxJudgedRunBytes) return;
  runs.emplace_back(offset, length);
  bytes += length;
}

// Scales the share of equal neighbours so that chance becomes 0 and certainty 1. At 1 bit the
// single byte 0xF0 has 6 equal pairs of 7 and a chance of 0.5, which gives (0.857 - 0.5) / 0.5,
// about 0.71.
double Agreement(std::span<const uint8_t> media, const PixelRuns& runs, uint16_t depth) {
  std::array<uint64_t, 256> count{};
  uint64_t pairs = 0, equal = 0, total = 0;
  int last = -1;
  EachPixel(
      media, runs, depth,
      [&](uint8_t p) {
        ++count[p];
        ++total;
        if (last >= 0) {
          ++pairs;
          if (last == p) ++equal;
        }
        last = p;
      },
      [&] { last = -1; });
  // Without a pair, as when every run is one pixel long, there is no evidence either way, which
  // counts as chance.
  if (pairs == 0 || total == 0) return 0;
  double chance = 0;
  for (uint64_t c : count) {
    const double share = static_cast<double>(c) / static_cast<double>(total);
    chance += share * share;
  }
  const double observed = static_cast<double>(equal) / static_cast<double>(pairs);
  // One value throughout makes chance 1. It tells nothing about the depth, and the division would
  // be by zero.
  return chance >= 1 ? 0 : (observed - chance) / (1 - chance);
}

ColourTable StandardColours(uint16_t depth) {
  ColourTable t;
  switch (depth) {
    case 1: return {{255, 255, 255}, {0, 0, 0}};
    case 2: return {{255, 255, 255}, {0xAC, 0xAC, 0xAC}, {0x55, 0x55, 0x55}, {0, 0, 0}};
    case 4:
      return {{0xFF, 0xFF, 0xFF}, {0xFC, 0xF3, 0x05}, {0xFF, 0x64, 0x02}, {0xDD, 0x08, 0x06},
              {0xF2, 0x08, 0x84}, {0x46, 0x00, 0xA5}, {0x00, 0x00, 0xD4}, {0x02, 0xAB, 0xEA},
              {0x1F, 0xB7, 0x14}, {0x00, 0x64, 0x11}, {0x56, 0x2C, 0x05}, {0x90, 0x71, 0x3A},
              {0xC0, 0xC0, 0xC0}, {0x80, 0x80, 0x80}, {0x40, 0x40, 0x40}, {0x00, 0x00, 0x00}};
    default: break;
  }
  // 8 bits: the 6x6x6 cube from white, then ramps of red, green, blue and grey without their
  // ends, and black.
  for (int i = 0; i < 215; ++i) {
    // Blue changes fastest and red slowest. The loop stops one short of the cube's 216 colours
    // because the last, black, has to be entry 255: 215 + 4 * 10 + 1 = 256.
    t.push_back({static_cast<uint8_t>(255 - 51 * (i / 36)), static_cast<uint8_t>(255 - 51 * (i / 6 % 6)),
                 static_cast<uint8_t>(255 - 51 * (i % 6))});
  }
  // The multiples of 0x33 are missing because the cube holds them already.
  constexpr uint8_t kRamp[] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
  for (int channel = 0; channel < 4; ++channel) {
    for (uint8_t v : kRamp) {
      t.push_back({channel == 0 || channel == 3 ? v : uint8_t{0},
                   channel == 1 || channel == 3 ? v : uint8_t{0},
                   channel == 2 || channel == 3 ? v : uint8_t{0}});
    }
  }
  t.push_back({0, 0, 0});
  return t;
}

ColourTable GreyRamp(uint16_t depth) {
  const int n = 1 << depth;
  ColourTable t;
  for (int i = 0; i < n; ++i) {
    // At 2 bits this gives 255, 170, 85 and 0. The depth must be at least 1, or n - 1 is zero.
    const auto v = static_cast<uint8_t>(255 - i * 255 / (n - 1));
    t.push_back({v, v, v});
  }
  return t;
}

ColourTable ParseColourTable(std::span<const uint8_t> ctab) {
  ByteReader r(ctab);
  uint16_t flags = 0, last = 0;
  // The field holds the last index, not the count: 255 stands for 256 entries.
  if (!r.Skip(4) || !r.ReadU16BE(flags) || !r.ReadU16BE(last)) return {};
  ColourTable t(std::size_t{last} + 1, {0, 0, 0});
  // The counter is wider than last, since a 16-bit one could never pass 65535 and the loop would
  // not end.
  for (uint32_t i = 0; i <= last; ++i) {
    uint16_t index = 0, red = 0, green = 0, blue = 0;
    if (!r.ReadU16BE(index) || !r.ReadU16BE(red) || !r.ReadU16BE(green) || !r.ReadU16BE(blue))
      return {};
    // The index counts only when the flags do not say the entries are in order.
    const uint32_t at = (flags & 0x8000) ? i : index;
    // Channels are 16 bits wide and keep their high byte. An index beyond the table is ignored,
    // one given twice takes the later colour, and one not given stays black.
    if (at < t.size()) t[at] = {uint8_t(red >> 8), uint8_t(green >> 8), uint8_t(blue >> 8)};
  }
  return t;
}

double Roughness(std::span<const uint8_t> media, const PixelRuns& runs, uint16_t depth,
                 const ColourTable& table) {
  // Pixels far apart: every pixel kept (up to a cap) and paired with another.
  constexpr std::size_t kMaxFarPixels = 1u << 16;
  std::vector<uint8_t> pixels;
  uint64_t near = 0, pairs = 0;
  int last = -1;
  const auto colour = [&](int p) {
    // A table may be shorter than the depth allows for; pixel values beyond it count as black.
    return static_cast<std::size_t>(p) < table.size() ? table[static_cast<std::size_t>(p)]
                                                       : std::array<uint8_t, 3>{0, 0, 0};
  };
  EachPixel(
      media, runs, depth,
      [&](uint8_t p) {
        // The cap limits only the far sample; the near distances still take in every pixel of the
        // runs.
        if (pixels.size() < kMaxFarPixels) pixels.push_back(p);
        if (last >= 0) {
          near += static_cast<uint64_t>(Distance(colour(last), colour(p)));
          ++pairs;
        }
        last = p;
      },
      [&] { last = -1; });
  if (pairs == 0 || pixels.size() < 2) return 1;
  // Each pixel's partner lies a large odd stride on, so that partners fall at other places of
  // the picture, also in movies whose frames repeat.
  constexpr uint64_t kFarStride = 40503;
  uint64_t far = 0;
  const uint64_t n = pixels.size();
  for (uint64_t i = 0; i < n; ++i) {
    // The product stays far below 64 bits, as i is under 65536. With 1000 pixels, pixel 0 is
    // paired with 333 and pixel 1 with 40836 % 1000 = 836.
    far += static_cast<uint64_t>(Distance(colour(pixels[i]), colour(pixels[(i * kFarStride + n / 3) % n])));
  }
  const double nearMean = static_cast<double>(near) / static_cast<double>(pairs);
  const double farMean = static_cast<double>(far) / static_cast<double>(n);
  // Where all partners have the same colour there is no contrast to measure against, so the
  // picture gets the score of noise rather than a division by zero.
  return farMean == 0 ? 1 : nearMean / farMean;
}

}  // namespace movie::rebuild
