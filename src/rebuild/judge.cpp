// Judging pictures (see judge.h).
#include "judge.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "reader.h"

namespace movie::rebuild {
namespace {

// Calls f with every pixel of the runs at that depth, and with a run's end.
template <typename Pixel, typename End>
void EachPixel(std::span<const uint8_t> media, const PixelRuns& runs, uint16_t depth, Pixel pixel,
               End end) {
  // A run that does not lie wholly within the media is skipped. Testing the offset first keeps the
  // subtraction from wrapping below zero.
  for (const auto& [offset, length] : runs.runs) {
    if (offset > media.size() || length > media.size() - offset) continue;
    for (std::size_t i = 0; i < length; ++i) {
      const uint8_t b = media[offset + i];
      // The leftmost pixel is in the highest bits: at depth 2 the shifts are 6, 4, 2 and 0, so
      // 0xE4 gives 3, 2, 1, 0. The depth must be 1, 2, 4 or 8; at 0 the loop would not end.
      for (int shift = 8 - depth; shift >= 0; shift -= depth) {
        pixel(static_cast<uint8_t>((b >> shift) & ((1 << depth) - 1)));
      }
    }
    end();
  }
}

// The three channels' differences added, from 0 for equal colours to 765 between black and white.
int Distance(const std::array<uint8_t, 3>& a, const std::array<uint8_t, 3>& b) {
  int d = 0;
  for (int c = 0; c < 3; ++c) d += a[c] > b[c] ? a[c] - b[c] : b[c] - a[c];
  return d;
}

}  // namespace

void PixelRuns::Add(std::size_t offset, std::size_t length) {
  // A run that would pass the byte limit is dropped whole, not cut; a shorter one added later may
  // still fit.
  if (length == 0 || runs.size() >= kMaxJudgedRuns || bytes + length > kMaxJudgedRunBytes) return;
  runs.emplace_back(offset, length);
  bytes += length;
}

// How much more often neighbouring pixels are equal than their frequencies alone would make them:
// 0 is chance, towards 1 is more agreement, and below 0 is less than chance.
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
  if (pairs == 0 || total == 0) return 0;
  double chance = 0;
  for (uint64_t c : count) {
    const double share = static_cast<double>(c) / static_cast<double>(total);
    // Two pixels drawn at random are equal with the sum of the squared shares: two values at one
    // half each give 0.25 + 0.25 = 0.5.
    chance += share * share;
  }
  const double observed = static_cast<double>(equal) / static_cast<double>(pairs);
  // With chance 0.5 and three quarters of the pairs equal, this is (0.75 - 0.5) / 0.5 = 0.5. A
  // single value throughout makes chance 1, which would divide by zero and tells nothing.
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
    // Blue changes fastest, in steps of 51: entry 0 is white and entry 7 is 255, 204, 204. Entry
    // 215 would be black, which is kept for the table's last place.
    t.push_back({static_cast<uint8_t>(255 - 51 * (i / 36)), static_cast<uint8_t>(255 - 51 * (i / 6 % 6)),
                 static_cast<uint8_t>(255 - 51 * (i % 6))});
  }
  // The multiples of 0x11 without those of 0x33, which the cube already holds. Four ramps of ten
  // bring the 215 colours to 255, and black makes 256.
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
    // From white at entry 0 to black at the last: depth 2 gives 255, 170, 85, 0. A depth of 0
    // would divide by zero here.
    const auto v = static_cast<uint8_t>(255 - i * 255 / (n - 1));
    t.push_back({v, v, v});
  }
  return t;
}

// Returns an empty table when the data ends before the header or the last promised entry.
ColourTable ParseColourTable(std::span<const uint8_t> ctab) {
  ByteReader r(ctab);
  uint16_t flags = 0, last = 0;
  if (!r.Skip(4) || !r.ReadU16BE(flags) || !r.ReadU16BE(last)) return {};
  // The header stores the last index, so 255 means 256 entries. The sum is made in size_t, and the
  // loop counts in 32 bits, so that 65535 does not wrap around.
  ColourTable t(std::size_t{last} + 1, {0, 0, 0});
  for (uint32_t i = 0; i <= last; ++i) {
    uint16_t index = 0, red = 0, green = 0, blue = 0;
    if (!r.ReadU16BE(index) || !r.ReadU16BE(red) || !r.ReadU16BE(green) || !r.ReadU16BE(blue))
      return {};
    // The index counts only when the flags do not say the entries are in order.
    const uint32_t at = (flags & 0x8000) ? i : index;
    // Of each 16-bit channel the high byte is kept, 0xABCD becoming 0xAB. An index beyond the
    // table is ignored, and entries not named stay black.
    if (at < t.size()) t[at] = {uint8_t(red >> 8), uint8_t(green >> 8), uint8_t(blue >> 8)};
  }
  return t;
}

// The mean colour distance of neighbours divided by that of pixels far apart. A picture with
// smooth areas comes out well below 1, noise near 1: means of 20 and 100 give 0.2.
double Roughness(std::span<const uint8_t> media, const PixelRuns& runs, uint16_t depth,
                 const ColourTable& table) {
  // Pixels far apart: every pixel kept (up to a cap) and paired with another.
  constexpr std::size_t kMaxFarPixels = 1u << 16;
  std::vector<uint8_t> pixels;
  uint64_t near = 0, pairs = 0;
  int last = -1;
  const auto colour = [&](int p) {
    // A pixel value without an entry in the table counts as black.
    return static_cast<std::size_t>(p) < table.size() ? table[static_cast<std::size_t>(p)]
                                                       : std::array<uint8_t, 3>{0, 0, 0};
  };
  EachPixel(
      media, runs, depth,
      [&](uint8_t p) {
        if (pixels.size() < kMaxFarPixels) pixels.push_back(p);
        if (last >= 0) {
          near += static_cast<uint64_t>(Distance(colour(last), colour(p)));
          ++pairs;
        }
        last = p;
      },
      [&] { last = -1; });
  // Without pairs there is nothing to measure, and 1 is the value that earns no smoothness in the
  // scores below.
  if (pairs == 0 || pixels.size() < 2) return 1;
  // Each pixel's partner lies a large odd stride on, so that partners fall at other places of
  // the picture, also in movies whose frames repeat.
  constexpr uint64_t kFarStride = 40503;
  uint64_t far = 0;
  const uint64_t n = pixels.size();
  for (uint64_t i = 0; i < n; ++i) {
    // The shift by n / 3 keeps the first pixel from being its own partner: with n = 65536, pixel 0
    // goes with 21845 and pixel 1 with 62348.
    far += static_cast<uint64_t>(Distance(colour(pixels[i]), colour(pixels[(i * kFarStride + n / 3) % n])));
  }
  const double nearMean = static_cast<double>(near) / static_cast<double>(pairs);
  const double farMean = static_cast<double>(far) / static_cast<double>(n);
  // A far mean of 0 means that the kept pixels met no different colour, so the ratio is undefined
  // and counts as rough.
  return farMean == 0 ? 1 : nearMean / farMean;
}

namespace {

// The brightness of a colour, 0 to 255.
int Brightness(const std::array<uint8_t, 3>& c) { return (299 * c[0] + 587 * c[1] + 114 * c[2]) / 1000; }

// For every entry of the table that is used, which entries are among its six and among its two
// nearest colours (other colours than its own, the nearer first, then the lower index):
// six[a * size + b], two[a * size + b]. Rows of entries not used stay empty.
struct Nearest {
  std::vector<bool> six, two;
};
Nearest NearestEntries(const ColourTable& table, const std::vector<uint64_t>& used) {
  const std::size_t n = table.size();
  Nearest near{std::vector<bool>(n * n, false), std::vector<bool>(n * n, false)};
  std::vector<std::pair<int, std::size_t>> order;
  for (std::size_t a = 0; a < n; ++a) {
    if (used[a] == 0) continue;
    order.clear();
    for (std::size_t b = 0; b < n; ++b) {
      // Entries of the same colour are left out, or duplicates in the table would take the places
      // of real neighbours.
      if (table[b] != table[a]) order.emplace_back(Distance(table[a], table[b]), b);
    }
    // A small table may have fewer than six other colours; with two entries there is one at most.
    const std::size_t take = std::min<std::size_t>(6, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end());
    for (std::size_t i = 0; i < take; ++i) {
      near.six[a * n + order[i].second] = true;
      if (i < 2) near.two[a * n + order[i].second] = true;
    }
  }
  return near;
}

}  // namespace

PixelRuns Pictures::Rows() const {
  PixelRuns runs;
  // One run a row, so that a row's last pixel is not paired with the next row's first. An
  // incomplete row at the end is left out, and a row size of 0 would loop for ever.
  for (std::size_t at = 0; rowBytes != 0 && at + rowBytes <= bytes.size(); at += rowBytes) runs.Add(at, rowBytes);
  return runs;
}

// Measures how much the pictures look like pictures when read at this depth with this table, in
// four values from 0 to 1. Input it cannot judge gives a default Looks.
Looks JudgeLooks(const Pictures& pictures, uint16_t depth, const ColourTable& table) {
  Looks looks;
  if (pictures.empty() || table.empty() || (depth != 1 && depth != 2 && depth != 4 && depth != 8)) return looks;
  const std::size_t n = table.size();
  // Values beyond the table take its last entry, which keeps every index into used, six and two in
  // range.
  const auto entry = [&](uint32_t p) { return p < n ? p : static_cast<uint32_t>(n - 1); };
  // Roughness can exceed 1, so it is capped to keep smoothness from falling below 0.
  looks.smoothness = 1 - std::min(1.0, Roughness(pictures.bytes, pictures.Rows(), depth, table));

  // Every pixel of every picture, as its entry, row by row.
  const uint32_t perByte = 8u / depth;
  const std::size_t width = std::size_t{pictures.rowBytes} * perByte;
  const std::size_t rowsInAll = pictures.bytes.size() / pictures.rowBytes;
  const auto pixel = [&](std::size_t row, std::size_t x) {
    const uint8_t b = pictures.bytes[row * pictures.rowBytes + x / perByte];
    // The same bit order as in EachPixel: at depth 2, pixel 1 of a byte has the shift 8 - 2 * 2 =
    // 4.
    const unsigned shift = 8u - depth * static_cast<unsigned>(x % perByte + 1);
    return entry((b >> shift) & ((1u << depth) - 1));
  };
  std::vector<uint64_t> used(n, 0);
  std::array<uint64_t, 256> bright{};
  for (std::size_t row = 0; row < rowsInAll; ++row) {
    for (std::size_t x = 0; x < width; ++x) ++used[pixel(row, x)];
  }
  for (std::size_t a = 0; a < n; ++a) bright[static_cast<std::size_t>(Brightness(table[a]))] += used[a];
  // Needs the finished counts of used, as entries no pixel has get no neighbours.
  const Nearest nearest = NearestEntries(table, used);
  const std::vector<bool>& six = nearest.six;
  uint64_t differ = 0, near = 0;
  for (std::size_t row = 0; row < rowsInAll; ++row) {
    // Down only within a picture.
    const bool below = (row + 1) % pictures.rows != 0 && row + 1 < rowsInAll;
    for (std::size_t x = 0; x < width; ++x) {
      const uint32_t a = pixel(row, x);
      const auto step = [&](uint32_t b) {
        if (a == b) return;
        ++differ;
        // Being among the nearest is not mutual: a lone colour has neighbours that have six nearer
        // ones of their own. Either direction is enough.
        if (six[a * n + b] || six[b * n + a]) ++near;
      };
      // Looking only right and down visits each pair of neighbours once.
      if (x + 1 < width) step(pixel(row, x + 1));
      if (below) step(pixel(row + 1, x));
    }
  }
  const uint64_t total = std::accumulate(used.begin(), used.end(), uint64_t{0});
  if (total == 0) return looks;
  // The twentieth darkest and brightest.
  const auto percentile = [&](uint64_t share) {
    uint64_t seen = 0;
    for (std::size_t v = 0; v < bright.size(); ++v) {
      seen += bright[v];
      // The share is in twentieths: of 1000 pixels, percentile(1) is the brightness at which more
      // than 50 are counted, percentile(19) that at which more than 950 are.
      if (seen * 20 > total * share) return static_cast<int>(v);
    }
    return 255;
  };
  constexpr double kWholeSpread = 0.25;
  // A quarter of the brightness range already counts as full spread: 32 levels give 32 / 255 /
  // 0.25, about 0.5, and 64 or more give 1.
  looks.spread = std::min(1.0, (percentile(19) - percentile(1)) / 255.0 / kWholeSpread);
  looks.steps = differ ? static_cast<double>(near) / static_cast<double>(differ) : 0;
  const std::vector<bool>& two = nearest.two;
  uint64_t together = 0;
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n && used[a] != 0; ++b) {
      // An entry counts with all its pixels, once, when one of its two nearest colours is used at
      // least a quarter as often: 100 pixels need a neighbour with 25.
      if (two[a * n + b] && used[b] * 4 >= used[a]) {
        together += used[a];
        break;
      }
    }
  }
  looks.levels = static_cast<double>(together) / static_cast<double>(total);
  return looks;
}

// Scores candidates against each other, so a score has meaning only beside the others of the same
// call. A single candidate has no differences and gets 0.
std::vector<double> LooksScores(const std::vector<Looks>& looks) {
  constexpr double kTellsApart = 0.01;
  const auto measures = [](const Looks& l) {
    return std::array<double, 4>{l.smoothness, l.spread, l.steps, l.levels};
  };
  std::array<bool, 4> tells{};
  for (std::size_t m = 0; m < 4; ++m) {
    // Both starts lie outside the measures' range of 0 to 1, so the first candidate replaces them.
    double lo = 2, hi = -1;
    for (const Looks& l : looks) {
      lo = std::min(lo, measures(l)[m]);
      hi = std::max(hi, measures(l)[m]);
    }
    tells[m] = hi - lo >= kTellsApart;
  }
  std::vector<double> scores;
  const auto counted = static_cast<double>(std::count(tells.begin(), tells.end(), true));
  for (const Looks& l : looks) {
    double sum = 0;
    for (std::size_t m = 0; m < 4; ++m) sum += tells[m] ? measures(l)[m] : 0;
    // The mean of the measures that tell the candidates apart: if only smoothness differs, 0.8
    // against 0.5, those two numbers are the scores.
    scores.push_back(counted > 0 ? sum / counted : 0);
  }
  return scores;
}

double DepthScore(const Pictures& pictures, uint16_t depth, const std::vector<ColourTable>& tables) {
  if (pictures.empty() || (depth != 1 && depth != 2 && depth != 4 && depth != 8)) return 0;
  const PixelRuns rows = pictures.Rows();
  double smoothness = 0;
  for (const ColourTable& table : tables) {
    // Only tables of exactly the depth's size are tried, 16 entries for depth 4. If none fits,
    // smoothness stays 0 and agreement alone makes the score.
    if (table.size() != std::size_t{1} << depth) continue;
    smoothness = std::max(smoothness, 1 - std::min(1.0, Roughness(pictures.bytes, rows, depth, table)));
  }
  return (smoothness + Agreement(pictures.bytes, rows, depth)) / 2;
}

std::string DescribeLooks(const Looks& l) {
  char text[96];
  std::snprintf(text, sizeof text, "smoothness %.2f, spread %.2f, steps %.2f, levels %.2f",
                l.smoothness, l.spread, l.steps, l.levels);
  return text;
}

std::vector<bool> EntriesUsed(const Pictures& pictures, uint16_t depth) {
  // The cap at 8 bounds the size for odd depths: 24 gives 256 entries, all false.
  std::vector<bool> used(std::size_t{1} << std::min<uint16_t>(depth, 8), false);
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return used;
  for (uint8_t b : pictures.bytes) {
    for (int shift = 8 - depth; shift >= 0; shift -= depth) used[(b >> shift) & ((1u << depth) - 1)] = true;
  }
  return used;
}

bool TablesAlike(const ColourTable& a, const ColourTable& b, const std::vector<bool>& used) {
  constexpr int kAlike = 24;  // of the three channels' differences added
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // An empty used compares every entry; otherwise only the marked ones count. White against 247,
    // 247, 247 differs by 24 and is still alike, against 246, 246, 246 by 27 and is not.
    if ((used.empty() || (i < used.size() && used[i])) && Distance(a[i], b[i]) > kAlike) return false;
  }
  return true;
}

}  // namespace movie::rebuild
