// Rebuilding a movie from its data fork alone: judging pictures. Where the frames parse alike
// at several depths, or under any colour table, the pixels decide: the frames are decoded into
// pictures ('rle ' and 'smc ' drawn as a player draws them, the rows of 'raw ' as they lie), and
// scored by how they look at each depth and under each table.
#ifndef KESTRUNE_MOVIE_REBUILD_JUDGE_H
#define KESTRUNE_MOVIE_REBUILD_JUDGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace movie::rebuild {

// The most runs of pixel data kept for judging, and the most bytes taken from them.
constexpr std::size_t kMaxJudgedRuns = 1u << 16;
constexpr std::size_t kMaxJudgedRunBytes = 1u << 20;

// Runs of neighbouring pixel bytes, by their offset in the media.
struct PixelRuns {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t bytes = 0;
  // Adds the run when the caps allow.
  void Add(std::size_t offset, std::size_t length);
};

// How much more often neighbouring pixels at `depth` bits (1, 2, 4 or 8) are equal than chance
// (the pixels' own frequencies) makes them: 1 for always, 0 for chance, below 0 for less.
double Agreement(std::span<const uint8_t> media, const PixelRuns& runs, uint16_t depth);

using ColourTable = std::vector<std::array<uint8_t, 3>>;
// The standard Macintosh table of a depth of 1, 2, 4 or 8 bits, and the grey ramp of that
// depth (white first).
ColourTable StandardColours(uint16_t depth);
ColourTable GreyRamp(uint16_t depth);
// A 'ctab' as it follows an image description; empty when it does not parse.
ColourTable ParseColourTable(std::span<const uint8_t> ctab);

// How rough the picture is under the table: the mean colour distance of neighbouring pixels
// over that of pixels far apart. The smaller, the smoother; about 1 for noise.
double Roughness(std::span<const uint8_t> media, const PixelRuns& runs, uint16_t depth,
                 const ColourTable& table);

// Decoded pictures, one after another, each `rows` rows of `rowBytes` bytes of pixels of the
// movie's depth (up to kMaxJudgedRunBytes in all).
struct Pictures {
  std::vector<uint8_t> bytes;
  uint32_t rowBytes = 0;
  uint32_t rows = 0;
  bool empty() const { return bytes.empty() || rowBytes == 0 || rows == 0; }
  // The rows, as runs of neighbouring pixels for Roughness.
  PixelRuns Rows() const;
};

// How the pictures look under a colour table, each measure from 0 (unlike a picture) to 1:
struct Looks {
  // 1 less the roughness: neighbouring pixels alike beyond pixels far apart.
  double smoothness = 0;
  // The brightness between the darkest and the brightest twentieth of the pixels, a quarter of
  // the whole range and more counting as 1: a scene is not a sliver of greys.
  double spread = 0;
  // Of neighbouring pixels (across and down) that differ, the share whose entries are among each
  // other's six nearest colours in the table: shading and dither step between near colours.
  double steps = 0;
  // Of the pixels, the share whose entry has one of its two nearest colours in the table used at
  // least a quarter as often: levels of a shade are used together.
  double levels = 0;
};
Looks JudgeLooks(const Pictures& pictures, uint16_t depth, const ColourTable& table);

// The score of each table's looks: the mean of the measures on which the tables differ (by 0.01
// or more; a measure alike for all tells nothing).
std::vector<double> LooksScores(const std::vector<Looks>& looks);

// How much the pictures look like pictures of `depth` bits (1, 2, 4 or 8), from -0.5 to 1: the
// mean of two measures that mean the same at every depth (unlike steps and levels, which a
// table of 2 or 4 entries meets by chance): their smoothness under the likeliest of `tables`
// (the tables of that depth a movie may have), and how much more often neighbouring pixels are
// equal than the pixels' own frequencies make them (Agreement; below 0 where they differ more
// often than chance, as the halves of a byte read as two pixels do). Read at another depth
// than their own, the bytes of a picture split or merge its pixels, and both fall.
double DepthScore(const Pictures& pictures, uint16_t depth, const std::vector<ColourTable>& tables);

// "smoothness 0.61, spread 1.00, steps 0.42, levels 0.55", for the user.
std::string DescribeLooks(const Looks& looks);

// Which entries of a table of that depth the pictures use.
std::vector<bool> EntriesUsed(const Pictures& pictures, uint16_t depth);
// Whether two tables give every entry (of those `used`, when given) nearly the same colour (the
// standard table and the grey ramp of 1 and 2 bits, or pictures of white and black alone), so
// that the pictures cannot tell them apart and need not.
bool TablesAlike(const ColourTable& a, const ColourTable& b, const std::vector<bool>& used = {});

}  // namespace movie::rebuild

#endif
