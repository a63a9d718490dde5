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

}  // namespace movie::shapes

#endif
