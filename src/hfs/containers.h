// What a disk image may be wrapped in before its volumes: a raw CD track (raw_cd.cpp), a UDIF
// image (udif.cpp) or an NDIF image (ndif.cpp), each presented to the volume reader as a
// movie::File of the disk's bytes. The compressed kinds share the chunk table and its decoders
// (chunks.cpp) and the ADC decoder (adc.cpp).
#ifndef KESTRUNE_HFS_CONTAINERS_H
#define KESTRUNE_HFS_CONTAINERS_H

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reader.h"
#include "volume.h"

namespace hfs {

// Caps on a chunked image: no chunk decodes to more than this (one is held in memory at a time),
// none is stored in more, and an image has at most this many chunks.
constexpr uint64_t kMaxDecodedChunk = 64u << 20;
constexpr uint64_t kMaxStoredChunk = kMaxDecodedChunk + (kMaxDecodedChunk >> 4);
constexpr std::size_t kMaxChunks = 1u << 20;  // 40 MiB of table; a chunk of 1 MiB each is 1 TiB
constexpr uint64_t kDiskSectorSize = 512;  // of UDIF and NDIF block maps

// One stretch of the disk and where its bytes are stored in the image file.
struct Chunk {
  enum class Kind { kZero, kRaw, kZlib, kBzip2, kAdc };
  Kind kind = Kind::kZero;
  uint64_t start = 0;   // first byte on the disk
  uint64_t length = 0;  // bytes on the disk
  uint64_t stored = 0;  // where in the image file (raw and compressed chunks)
  uint64_t storedLength = 0;
};

// The disk of `chunks` (in any order; gaps read as zeros, overlaps refused) stored in image,
// decoded a chunk at a time as it is read. `what` starts the reasons ("disc.dmg").
movie::Result<movie::File> ChunkedDisk(movie::File image, std::vector<Chunk> chunks,
                                       const std::string& what);

// raw_cd.cpp: a .cue sheet is at most this long.
constexpr std::size_t kMaxCueSize = 64u << 10;
// Whether the first bytes are the text of a .cue sheet (a FILE line, then a TRACK).
bool LooksLikeCue(std::span<const uint8_t> bytes);
// Whether the first bytes are a CD sector's sync pattern (00, ten FF, 00).
bool HasSectorSync(std::span<const uint8_t> bytes);
// The data track of the .cue at path (or of the raw .bin at path) as its user data.
movie::Result<movie::File> OpenRawCd(const std::string& path, bool cue);

// udif.cpp: whether the image ends in a UDIF trailer ('koly'), or is an encrypted image.
bool HasUdifTrailer(movie::File& image);
movie::Result<movie::File> OpenUdif(movie::File image);

}  // namespace hfs

#endif
