#include <cstring>

#include "util.h"

uint16_t Swap16(uint16_t value) {
  return static_cast<uint16_t>((value >> 8) | (value << 8));
}

uint32_t Swap32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

namespace {

// The stored value is big-endian whatever the machine's order; read it byte by byte.
template <typename T>
T LoadBE(const T* stored) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, stored, sizeof(T));
  T value = 0;
  for (unsigned char b : bytes) value = static_cast<T>((value << 8) | b);
  return value;
}

template <typename T>
T StoreBE(T* stored, T value) {
  unsigned char bytes[sizeof(T)];
  for (std::size_t i = sizeof(T); i-- > 0;) {
    bytes[i] = static_cast<unsigned char>(value & 0xFF);
    value = static_cast<T>(value >> 8);
  }
  std::memcpy(stored, bytes, sizeof(T));
  return *stored;
}

}  // namespace

uint32_t IncrementBE32(uint32_t* stored) { return StoreBE<uint32_t>(stored, LoadBE(stored) + 1u); }
uint16_t IncrementBE16(uint16_t* stored) {
  return StoreBE<uint16_t>(stored, static_cast<uint16_t>(LoadBE(stored) + 1u));
}
uint32_t DecrementBE32(uint32_t* stored) { return StoreBE<uint32_t>(stored, LoadBE(stored) - 1u); }
uint16_t DecrementBE16(uint16_t* stored) {
  return StoreBE<uint16_t>(stored, static_cast<uint16_t>(LoadBE(stored) - 1u));
}
