// The data fork of an orphan as the rebuild and its hint read it: a file on the host is its own
// data fork, unless the conversion's recognition finds it to be a wrapper (MacBinary,
// AppleSingle) that holds one Macintosh file in place, whose data fork is then the orphan's.
#ifndef KESTRUNE_REBUILD_ORPHAN_H
#define KESTRUNE_REBUILD_ORPHAN_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file.h"
#include "pipeline.h"
#include "result.h"

namespace movie::rebuild {

struct OrphanFork {
  std::vector<uint8_t> bytes;
  // Where it lies: the whole file, or stretches of it inside its wrapper.
  pipeline::Slices slices;
  // The wrapper it lies in ("MacBinary"), "" for none.
  std::string wrapper;
  // Of a movie's type: its media may start at its first byte, without an 'mdat'.
  bool movieType = false;
};

// The data fork of the orphan at path, read whole (up to kMaxDataForkSize).
Result<OrphanFork> ReadOrphanFork(const std::string& path);

// A file read whole as a data fork (up to kMaxDataForkSize).
Result<std::vector<uint8_t>> ReadDataFork(const std::string& path);

// The bytes of a fork read in place, whole, up to cap; `name` starts the reason.
Result<std::vector<uint8_t>> ReadWhole(const pipeline::Slices& slices, uint64_t cap, const std::string& name);

}  // namespace movie::rebuild

#endif
