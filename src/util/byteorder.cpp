/*
 * Reverses the byte order of 16- and 32-bit values and steps big-endian counters in place,
 * wrapping at their width.
 */
#include "util.h"

uint16_t Swap16(uint16_t value) {
  return static_cast<uint16_t>((value >> 8) | (value << 8));
}

uint32_t Swap32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

uint32_t IncrementBE32(uint32_t* stored) {
  auto* bytes = reinterpret_cast<uint8_t*>(stored);
  StoreU32BE(bytes, LoadU32BE(bytes) + 1u);
  // The raw stored word, not the count: after 0xFF becomes 0x100, a little-endian host gets
  // 0x00010000.
  return *stored;
}
uint16_t IncrementBE16(uint16_t* stored) {
  auto* bytes = reinterpret_cast<uint8_t*>(stored);
  StoreU16BE(bytes, static_cast<uint16_t>(LoadU16BE(bytes) + 1u));
  return *stored;
}
uint32_t DecrementBE32(uint32_t* stored) {
  auto* bytes = reinterpret_cast<uint8_t*>(stored);
  StoreU32BE(bytes, LoadU32BE(bytes) - 1u);
  return *stored;
}
uint16_t DecrementBE16(uint16_t* stored) {
  auto* bytes = reinterpret_cast<uint8_t*>(stored);
  // The cast keeps the low 16 bits, so 0 wraps to 0xFFFF.
  StoreU16BE(bytes, static_cast<uint16_t>(LoadU16BE(bytes) - 1u));
  return *stored;
}
