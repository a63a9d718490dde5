// CRC-16/XMODEM sixteen bytes at a time, and zlib's CRC-32 (see crc.h).
#include "crc.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace movie {
namespace {

// CRC-16/XMODEM (polynomial 0x1021, most significant bit first, starting at 0) sixteen bytes at
// a time: kCrcTables[k][b] is the CRC of byte b followed by k zero bytes. Sixteen lookups a step
// that depend on nothing but the bytes (and the first two on the CRC so far) keep the processor
// busier than eight: 2.2 GB/s against 1.8 on the development machine, loaded.
constexpr std::size_t kCrcStep = 16;  // the step below names its sixteen tables
using CrcTables = std::array<std::array<uint16_t, 256>, kCrcStep>;
constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (int b = 0; b < 256; ++b) {
    uint16_t crc = static_cast<uint16_t>(b << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    t[0][b] = crc;
  }
  for (std::size_t k = 1; k < kCrcStep; ++k) {
    for (int b = 0; b < 256; ++b)
      t[k][b] = static_cast<uint16_t>((t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 8]);
  }
  return t;
}
constexpr CrcTables kCrcTables = MakeCrcTables();

}  // namespace

uint16_t Crc16Xmodem(uint16_t crc, const uint8_t* bytes, std::size_t count) {
  const auto& t = kCrcTables;
  for (; count >= kCrcStep; bytes += kCrcStep, count -= kCrcStep) {
    const uint8_t* b = bytes;
    crc = static_cast<uint16_t>(
        t[15][b[0] ^ (crc >> 8)] ^ t[14][b[1] ^ (crc & 0xFF)] ^ t[13][b[2]] ^ t[12][b[3]] ^
        t[11][b[4]] ^ t[10][b[5]] ^ t[9][b[6]] ^ t[8][b[7]] ^ t[7][b[8]] ^ t[6][b[9]] ^
        t[5][b[10]] ^ t[4][b[11]] ^ t[3][b[12]] ^ t[2][b[13]] ^ t[1][b[14]] ^ t[0][b[15]]);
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
