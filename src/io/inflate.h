// The one zlib decoder of the readers: a stream known to expand to exactly so many bytes (a
// compressed movie atom, a chunk of a disk image) is inflated into the buffer made for it.
#ifndef KESTRUNE_IO_INFLATE_H
#define KESTRUNE_IO_INFLATE_H

#include <cstdint>
#include <span>
#include <string>

namespace movie {

struct Inflated {
  enum class Outcome {
    kExact,       // the stream ended exactly at the end of out
    kWrongSize,   // the stream ended short of out, or would go on past it
    kDamaged,     // the stream is not zlib, or is broken
    kNoMemory,    // zlib could not start
  };
  Outcome outcome = Outcome::kDamaged;
  std::string detail;  // for kDamaged: zlib's own words, or its code
};

Inflated InflateExactly(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace movie

#endif
