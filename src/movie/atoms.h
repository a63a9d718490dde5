// The movie atom as a tree. Only the containers the toolbox has to look into are opened up
// (moov, trak, mdia, minf, dinf, stbl); every other atom is kept as its raw bytes, so that
// serializing an unchanged tree gives back the same atoms. Sizes are recomputed on output.
#ifndef KESTRUNE_MOVIE_ATOMS_H
#define KESTRUNE_MOVIE_ATOMS_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "caps.h"
#include "result.h"

namespace movie {

// Containers nest at most this deep (a movie atom needs six levels).
constexpr int kMaxAtomDepth = 12;

struct Atom {
  uint32_t type = 0;
  bool container = false;
  // Written with a 64-bit size field (size 1), as it was read; also forced for sizes past 4 GiB.
  bool largeHeader = false;
  std::vector<uint8_t> body;      // a leaf: the bytes after the header
  std::vector<Atom> children;     // a container: its atoms in order
  std::vector<uint8_t> trailer;   // a container: bytes after its last atom, too few for one

  // The first child of that type, or null.
  Atom* Find(uint32_t childType);
  const Atom* Find(uint32_t childType) const;
  // The size this atom takes when serialized, header included.
  uint64_t SerializedSize() const;
};

// An atom's header: 8 bytes of size and type, then a 64-bit size when the size field is 1. A size
// field of 0 means that the atom runs to the end of what holds it.
constexpr std::size_t kAtomHeaderSize = 8;
constexpr std::size_t kLargeAtomHeaderSize = 16;

struct AtomHeader {
  uint32_t type = 0;
  uint64_t size = 0;             // header included
  std::size_t headerSize = kAtomHeaderSize;
  bool large = false;            // a 64-bit size field
};

enum class AtomHeaderCheck { kOk, kCutShort, kLargeSizeCutShort, kSmallerThanHeader };

// Decodes the header at the start of `bytes` (the header's bytes, at least, where there are
// that many), for an atom that has `available` bytes from its start to the end of what holds it.
// The size is not checked against `available`: that is the caller's, with its own words.
AtomHeaderCheck DecodeAtomHeader(std::span<const uint8_t> bytes, uint64_t available,
                                 AtomHeader& header);

// Whether atoms of this type are opened up as containers.
bool IsContainerType(uint32_t type);

// Parses the one atom that fills `bytes` (size 0: to the end of `bytes`; a stated size shorter
// than `bytes` leaves the rest unread). Failures are invalidMovie, with a reason that starts with
// `name` and says which atom went wrong.
Result<Atom> ParseAtom(std::span<const uint8_t> bytes, const std::string& name);

// Appends the atom, with sizes recomputed, to out.
void SerializeAtom(const Atom& atom, std::vector<uint8_t>& out);

// A 'moov' that holds a compressed movie atom ('cmov' with 'dcom' 'zlib' and 'cmvd') gives the
// inflated movie atom's bytes; any other gives an empty vector. Failures: invalidMovie for a
// damaged compressed atom, memFullErr for a stated size past kMaxMetadataSize.
Result<std::vector<uint8_t>> InflateCompressedMovie(const Atom& moov, const std::string& name);

// 'moov' as text, for reasons.
std::string FourCCText(uint32_t type);

}  // namespace movie

#endif
