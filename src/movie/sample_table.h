// The byte range of every chunk of a track, from its sample table ('stbl': 'stsd', 'stsc',
// 'stsz', 'stco' or 'co64'). A chunk's size is known when the sample sizes say it for sure;
// otherwise the flattener lets its range run to the next chunk or the end of the data, so that
// no byte a chunk may use is dropped.
#ifndef KESTRUNE_MOVIE_SAMPLE_TABLE_H
#define KESTRUNE_MOVIE_SAMPLE_TABLE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "atoms.h"
#include "result.h"

namespace movie {

struct Chunk {
  uint64_t offset = 0;
  std::optional<uint64_t> size;  // bytes, when the tables tell it for sure
  uint16_t dataRef = 0;          // the data reference of its sample description, 1-based
};

struct SampleTable {
  bool hasChunkOffsets = false;  // an 'stco' or 'co64' is there
  bool wideOffsets = false;      // it is a 'co64'
  std::vector<Chunk> chunks;
};

// Reads a track's sample table. `isSound` applies the sound conventions: a constant sample
// size of 1 counts audio frames, whose bytes the sound sample description gives. `where` starts
// every reason ("clip.qtr: track 2"). Failures are invalidSampleTable.
Result<SampleTable> ReadSampleTable(const Atom& stbl, bool isSound, const std::string& where);

// The bytes that `frames` audio frames take, from a sound sample description entry (its size
// field first): version 0 from the sample size, channels and the fixed packets of 'ima4',
// 'MAC3' and 'MAC6'; version 1 from samples per packet and bytes per frame; version 2 from its
// constant bytes and frames per packet. Nothing when the description does not tell it for sure.
std::optional<uint64_t> SoundBytes(std::span<const uint8_t> description, uint64_t frames);

}  // namespace movie

#endif
