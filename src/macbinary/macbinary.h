// MacBinary unpacking: a Macintosh file copied as one MacBinary file (a 128-byte header, the
// data fork, then the resource fork, each fork padded to a multiple of 128 bytes) is turned in
// place into the two-file shape: the data fork in the file itself and the resource fork in a
// companion file. The three calls work on one stream opened with mode "r+b", in the order
// IsMacBinary, ExtractResourceFork, StripMacBinaryHeader.
#ifndef KESTRUNE_MACBINARY_H
#define KESTRUNE_MACBINARY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr std::size_t MacBinaryHeaderSize = 128;
// The contents are moved down through one buffer of this size.
constexpr std::size_t StripBufferSize = 16384;

// Header offsets of the fields readers look at.
constexpr std::size_t MacBinaryNameLengthAt = 1;
constexpr std::size_t MacBinaryNameAt = 2;
constexpr std::size_t MacBinaryTypeAt = 65;
constexpr std::size_t MacBinaryCreatorAt = 69;
constexpr std::size_t MacBinaryFlagsHighAt = 73;
constexpr std::size_t MacBinaryFlagsLowAt = 101;  // MacBinary II and later
constexpr std::size_t MacBinaryWriterVersionAt = 122;
constexpr std::size_t MacBinaryCrcAt = 124;

// The first 128 bytes of a MacBinary file, as stored.
struct MacBinaryHeader {
  unsigned char bytes[MacBinaryHeaderSize];
};

// Header fields (lengths are 32-bit, big-endian, unsigned).
uint32_t DataForkLength(const MacBinaryHeader& header);
uint32_t ResourceForkLength(const MacBinaryHeader& header);
// 128 plus the data fork length rounded up to a multiple of 128: where the resource fork starts.
uint64_t ResourceForkOffset(const MacBinaryHeader& header);
// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection), as MacBinary II and III
// store it at offset 124 over bytes 0 to 123.
uint16_t MacBinaryCrc16(const unsigned char* bytes, std::size_t count);
// The same CRC carried on over more bytes: MacBinaryCrc16(b, n) is Crc16XmodemUpdate(0, b, n).
// BinHex 4.0 keeps its header and fork CRCs this way.
uint16_t Crc16XmodemUpdate(uint16_t crc, const unsigned char* bytes, std::size_t count);
// Writers of MacBinary II and later store 129 or more at offset 122, and a header CRC.
constexpr unsigned MacBinaryFirstCrcWriterVersion = 129;
// The longest name a Macintosh file has.
constexpr unsigned MacBinaryMaxNameLength = 63;
constexpr std::size_t MacBinaryFirstZeroAt = 74;
constexpr std::size_t MacBinarySecondZeroAt = 82;

// 1 when the header passes the four classic tests (old version 0, a name, a creation date, not
// both fork lengths 0), else 0. Nothing else is looked at.
int PassesMacBinaryTests(const MacBinaryHeader& header);
// MacBinary II fields: the length of a secondary header after the main one (which then comes
// before the data fork, padded to 128), and of the comment after the forks.
uint16_t SecondaryHeaderLength(const MacBinaryHeader& header);
uint16_t CommentLength(const MacBinaryHeader& header);
// The dates, in seconds since the start of 1904.
uint32_t MacBinaryCreationDate(const MacBinaryHeader& header);
uint32_t MacBinaryModificationDate(const MacBinaryHeader& header);

// 0 when the file does not pass the four classic tests, with the stream at its start; otherwise
// the offset of the resource fork (at least 128), with the stream there.
int64_t IsMacBinary(FILE* stream);
// Writes the resource fork to the companion file (created, or truncated when it exists). 0 on
// success, also when the file ends before the fork does: the companion then holds the bytes of
// the fork that are there (none when it starts past the end). -1 when the companion cannot be
// created or written, the header cannot be read or a read fails, and then no companion file
// is left.
int ExtractResourceFork(FILE* stream, const char* companionName);
// Moves the data fork to the start of the file and cuts the file to the data fork's length.
// 0 on success; -1 when no buffer could be had or the file is shorter than its header says
// (the file is then unchanged), or when a read, write or the cut fails.
int StripMacBinaryHeader(FILE* stream);

// The unpack without rewriting the input: writes the resource fork to the companion (created
// exclusively and synced; a companion that already holds exactly this resource fork, as an
// interrupted run leaves it, serves as it is) and the data fork to a new file beside the input
// (synced), then renames that file onto the input in one step. The input is only read until
// that rename; a link at its name is replaced, never written through. 0 on success, with
// *madeCompanion 1 when the companion was written here; -1 with a reason otherwise, and then the
// input is untouched and nothing written here is left, unless the run was stopped.
int UnpackMacBinary(const char* name, const char* companionName, int* madeCompanion,
                    std::string* reason);

#endif
