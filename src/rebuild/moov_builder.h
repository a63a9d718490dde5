// Rebuilding a movie from its data fork alone: the movie atom. From the frames and sound runs a
// scan found and the values the user or a sibling movie gave, builds a 'moov' whose chunks point
// into the data fork as it is: one video track (every frame its own chunk), and a sound track
// (every run its own chunk) when there is sound. The flattener then makes the movie file.
#ifndef KESTRUNE_MOVIE_REBUILD_MOOV_BUILDER_H
#define KESTRUNE_MOVIE_REBUILD_MOOV_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "scan.h"

namespace movie::rebuild {

// The time scale of a rebuilt movie when no sibling lends one.
constexpr uint32_t kDefaultTimeScale = 600;
// A version 0 sound description (an image description's size is the toolbox's, frames.h).
constexpr std::size_t kSoundDescriptionSize = 36;

struct VideoPlan {
  uint32_t codec = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t depth = 0;
  // -1: the standard Macintosh table for the depth; 0: colorTable follows the description.
  int16_t colorTableId = -1;
  std::vector<uint8_t> colorTable;  // a 'ctab' as it follows an image description
  uint32_t timeScale = kDefaultTimeScale;
  uint64_t duration = 0;  // of all frames, in timeScale; spread evenly over them unless:
  std::vector<Piece> frames;
  std::vector<uint32_t> frameDurations;  // every frame's, when they are known one by one
};

struct SoundPlan {
  std::vector<uint8_t> description;  // a whole sound sample description entry, size first
  SoundFormat format;
  std::vector<Piece> runs;
};

struct MoviePlan {
  uint32_t timeScale = kDefaultTimeScale;  // the movie's own
  VideoPlan video;
  std::optional<SoundPlan> sound;
};

// The image description (86 bytes, and the colour table when its id is 0).
std::vector<uint8_t> ImageDescription(const VideoPlan& video);
// A version 0 sound description of the format.
std::vector<uint8_t> SoundDescription(const SoundFormat& format);

// The complete 'moov' atom, header included.
std::vector<uint8_t> BuildMovieAtom(const MoviePlan& plan);

}  // namespace movie::rebuild

#endif
