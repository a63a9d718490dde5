// Rebuilding a movie from its data fork alone: judging pictures. Where the frames parse alike
// at several depths, or under any colour table, the pixels decide: runs of pixel data are taken
// from the frames (the literal runs and repeated groups of 'rle ', the colour sets of 'smc ',
// the rows of 'raw '), and scored by how alike neighbours are.
#ifndef KESTRUNE_MOVIE_REBUILD_JUDGE_H
#define KESTRUNE_MOVIE_REBUILD_JUDGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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

// The grey ramp is taken over a colour table only when its picture is this much smoother.
constexpr double kGreyClearlySmoother = 0.6;

}  // namespace movie::rebuild

#endif
