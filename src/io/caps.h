// Named caps on what the toolbox reads into memory. No real movie comes near them; a hostile or
// damaged file that states more is refused with a reason instead of exhausting memory.
#ifndef KESTRUNE_MOVIE_CAPS_H
#define KESTRUNE_MOVIE_CAPS_H

#include <cstdint>

namespace movie {

// A movie atom, a resource fork, or a compressed movie atom once inflated, is read whole: none
// may be larger than this.
constexpr uint64_t kMaxMetadataSize = 64u << 20;

// A movie atom holds at most this many atoms (a track takes a few dozen), this many tracks, and
// this many chunks in all its tracks (two hours at 30 frames a second, one frame a chunk, take a
// tenth of it). Past them the memory a movie takes would be many times its atom's size.
constexpr uint32_t kMaxAtoms = 1u << 16;
constexpr uint32_t kMaxTracks = 1u << 12;
constexpr uint32_t kMaxChunks = 1u << 21;

}  // namespace movie

#endif
