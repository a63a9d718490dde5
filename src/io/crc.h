// The CRCs the formats read here keep: CRC-16/XMODEM (CCITT polynomial 0x1021, most significant
// bit first, starting at 0), as MacBinary II and III store it over their header and BinHex 4.0
// over its header and each fork; and the CRC-32 of zip and zlib (reflected 0xEDB88320), which a
// Compact Pro archive keeps over its directory.
#ifndef KESTRUNE_IO_CRC_H
#define KESTRUNE_IO_CRC_H

#include <cstddef>
#include <cstdint>

namespace movie {

// The CRC carried on from crc over count more bytes; Crc16Xmodem(0, b, n) is the CRC of b.
uint16_t Crc16Xmodem(uint16_t crc, const uint8_t* bytes, std::size_t count);

// The CRC-32 carried on from crc over count more bytes, its final inversion included as zlib's
// is: Crc32(0, b, n) is the CRC-32 of b.
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, std::size_t count);

}  // namespace movie

#endif
