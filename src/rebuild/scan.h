// Rebuilding a movie from its data fork alone: the scan. It finds the 'mdat' of a data fork,
// walks its media with the codec walkers and gives every byte to a frame or to a run of sound,
// and says what the data told (codec, picture size, depth) and what it could not tell.
#ifndef KESTRUNE_MOVIE_REBUILD_SCAN_H
#define KESTRUNE_MOVIE_REBUILD_SCAN_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result.h"
#include "judge.h"
#include "walker.h"

namespace movie::rebuild {

// A data fork is read whole into memory for the scan: a larger one is refused.
constexpr uint64_t kMaxDataForkSize = 512u << 20;

// A stretch of the data fork, by its offset in the file.
struct Piece {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// One top-level atom of a file's bytes: where it starts, its header's size and its whole size
// (a size field of 0 runs to the end of the bytes).
struct TopAtom {
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t header = 0;
  uint64_t size = 0;
};
// The atoms laid end to end from the start of the bytes, up to the first header that cannot
// be an atom.
std::vector<TopAtom> TopLevelAtoms(std::span<const uint8_t> bytes);

// What a sibling movie lends the scan: each value is kept when the frames bear it out, and
// otherwise overridden by what the frames show, with a word why. 0 for not known.
struct LentPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t depth = 0;  // bits a pixel, without the grey flag
  ColourTable colours;  // its own colour table, where its description carries one
};

// What is known before the scan: from the user (which holds, or the scan refuses) and from a
// sibling movie (judged); 0 for not known.
struct ScanRequest {
  uint32_t codec = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t depth = 0;  // bits a pixel, without the grey flag
  std::optional<SoundFormat> sound;
  LentPicture sibling;
  // Where the data fork holds no 'mdat', its media start at its first byte (the data fork of a
  // file of a movie's type, which may hold its media bare).
  bool mediaFromStart = false;
};

// One way of reading the frames where several account for every byte alike: a depth and the
// picture it gives, with how much the decoded pictures look like pictures of that depth
// (DepthScore).
struct Reading {
  uint16_t depth = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double score = 0;
};
// The picture's shape (width over height) counts as a sibling's when within this factor of it.
constexpr double kShapeTolerance = 1.25;
// The score settles a choice between readings only when the best leads the next by this much.
constexpr double kScoreMargin = 0.05;

struct ScanResult {
  uint32_t codec = 0;
  uint32_t width = 0;   // 0 where neither the data nor the request tell it
  uint32_t height = 0;
  uint16_t depth = 0;
  uint64_t mediaOffset = 0;  // the media: the body of the 'mdat'
  uint64_t mediaLength = 0;
  std::vector<Piece> frames;
  std::vector<Piece> soundRuns;  // the stretches between frames, in order
  bool soundKnown = false;       // the runs were walked as the request's sound
  std::string stray;             // bytes that are neither a frame nor the request's sound
  std::vector<Reading> readings;  // where more than one accounted for every byte
  Pictures pictures;             // the frames decoded (depths of 8 bits and fewer), to judge
  std::vector<std::string> learnt;  // what the data told, for the user
  std::vector<std::string> needs;   // what must be supplied before a movie can be made
};

// Scans the data fork's bytes. `name` starts every reason. invalidMovie when the bytes hold no
// 'mdat', hold a movie atom already, or no frame of any codec is found; the other shortfalls
// are listed in `needs` (see Refusal).
Result<ScanResult> ScanDataFork(std::span<const uint8_t> fork, const ScanRequest& request,
                                const std::string& name);

// Why no movie can be made from the scan: bytes that are neither frames nor the known sound,
// stretches that are no frames while the sound is not known, or something in `needs`. Ok when
// frames and sound account for every byte.
Status Refusal(const ScanResult& scan, const std::string& name);

// "1 stretch", "3 stretches": a count in the words of the reasons and hints.
std::string Plural(std::size_t n, const char* one, const char* many);



}  // namespace movie::rebuild

#endif
