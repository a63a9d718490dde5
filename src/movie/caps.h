// Named caps on what the toolbox reads into memory. No real movie comes near them; a hostile or
// damaged file that states more is refused with a reason instead of exhausting memory.
#ifndef KESTRUNE_MOVIE_CAPS_H
#define KESTRUNE_MOVIE_CAPS_H

#include <cstdint>

namespace movie {

// A movie atom, a resource fork, or a compressed movie atom once inflated, is read whole: none
// may be larger than this.
constexpr uint64_t kMaxMetadataSize = 64u << 20;

}  // namespace movie

#endif
