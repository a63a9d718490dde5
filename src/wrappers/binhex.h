// BinHex 4.0: a Macintosh file as 7-bit text. After any text (mail headers, notes), a line
// starts with ':'; from there every character but white space stands for 6 bits of a byte
// stream, up to a closing ':'. In that stream 0x90 is a run marker: 0x90 n repeats the byte
// before it until it stands n times in all, and 0x90 0x00 is a literal 0x90. The bytes then are
// a header (name length 1 to 63, name, a version byte, type, creator, Finder flags, data fork
// length, resource fork length, CRC), the data fork and its CRC, the resource fork and its CRC.
// Every CRC is CRC-16/XMODEM of the bytes it covers, which is what the format's description
// computes by running the bytes and then two zero bytes through the CCITT polynomial.
#ifndef KESTRUNE_MOVIE_SHAPES_BINHEX_H
#define KESTRUNE_MOVIE_SHAPES_BINHEX_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "result.h"
#include "shapes.h"

namespace movie::shapes {

constexpr std::size_t kBinHexMaxNameLength = 63;
// How far into the input the data's opening ':' is looked for.
constexpr uint64_t kBinHexMaxPreamble = 1u << 20;

// kChecked when a line starting with ':' is followed by a header whose CRC matches;
// kPlausible when the text before it is text and a whole header follows that fails its checks,
// or BinHex characters alone follow it to the end of the input before the header is complete
// (DecodeBinHex then says which); kNone otherwise.
Result<Bid> BidBinHex(Input& input);

// Decodes the first BinHex data of the input whose header checks, writing the forks to sink in
// bounded pieces, and checks the data and resource fork CRCs and the closing ':'. A failure
// names the defect ("clip.hqx: BinHex data fork CRC does not match ..."); the sink may then
// have been given part of the forks.
Result<Forks> DecodeBinHex(Input& input, ForkSink& sink);

// BinHex data read in place: decoded once through, writing nothing and every check of
// DecodeBinHex made, keeping the resource fork (which the decoder refuses past
// kMaxMetadataSize); the data fork is decoded again from the input as it is read.
struct BinHexInPlace {
  Forks forks;  // kind kDecoded
  std::vector<uint8_t> resource;
  // The data fork, forks.data.length bytes. A read of it fails with a reason where the input
  // can no longer be read, or no longer decodes to the bytes the first pass checked.
  std::shared_ptr<ByteSource> data;
};
// How a reading in place spaces its work: the text is decoded in steps of `step` characters (a
// step decodes to at most 95 bytes a character, so that one step stays small in memory),
// where it can go on from is noted every resumeEvery bytes of the data fork or so (a read
// decodes again from the last such point before it: a stretch of about that many bytes is held
// in memory), and the data fork's first keptHead bytes are kept. Tests and fuzzing make them
// small, so that small inputs have many stretches.
struct BinHexSpacing {
  std::size_t step = 16u << 10;
  uint64_t resumeEvery = 1u << 20;
  std::size_t keptHead = 64u << 10;
};
Result<BinHexInPlace> ReadBinHexInPlace(std::unique_ptr<Input> input,
                                        const BinHexSpacing& spacing = {});

}  // namespace movie::shapes

#endif
