// CRC-16/XMODEM eight bytes at a time, and zlib's CRC-32 (see crc.h).
#include "crc.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace movie {
namespace {

// CRC-16/XMODEM (polynomial 0x1021, most significant bit first, starting at 0) eight bytes at a
// time: kCrcTables[k][b] is the CRC of byte b followed by k zero bytes.
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;
constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (int b = 0; b < 256; ++b) {
    uint16_t crc = static_cast<uint16_t>(b << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    t[0][b] = crc;
  }
  for (int k = 1; k < 8; ++k) {
    for (int b = 0; b < 256; ++b)
      t[k][b] = static_cast<uint16_t>((t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 8]);
  }
  return t;
}
constexpr CrcTables kCrcTables = MakeCrcTables();

}  // namespace

uint16_t Crc16Xmodem(uint16_t crc, const uint8_t* bytes, std::size_t count) {
  const auto& t = kCrcTables;
  for (; count >= 8; bytes += 8, count -= 8) {
    crc = static_cast<uint16_t>(t[7][bytes[0] ^ (crc >> 8)] ^ t[6][bytes[1] ^ (crc & 0xFF)] ^
                                t[5][bytes[2]] ^ t[4][bytes[3]] ^ t[3][bytes[4]] ^
                                t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]]);
  }
  for (; count > 0; ++bytes, --count)
    crc = static_cast<uint16_t>((crc << 8) ^ t[0][(crc >> 8) ^ *bytes]);
  return crc;
}

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, std::size_t count) {
  uLong value = crc;
  while (count > 0) {  // zlib takes a length of 32 bits a call
    const uInt step = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
    value = crc32(value, bytes, step);
    bytes += step;
    count -= step;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace movie
