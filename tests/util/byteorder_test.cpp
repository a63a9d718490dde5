/*
 * Checks the byte swaps and the counters kept in big-endian storage. The counter tests are tables
 * of bytes before and after: each row's bytes are copied into an integer, the operation runs on
 * it, and the integer's bytes are copied out again. The expectations therefore hold on a machine
 * of either byte order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "util.h"

namespace {

TEST(Swap, ExchangesBytes) {
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap16(0x00FF), 0xFF00);
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(Swap32(0x000000FFu), 0xFF000000u);
  EXPECT_EQ(Swap32(Swap32(0xDEADBEEFu)), 0xDEADBEEFu);
}

using Bytes4 = std::array<unsigned char, 4>;
using Bytes2 = std::array<unsigned char, 2>;

struct Counter32Case {
  const char* what;
  uint32_t (*op)(uint32_t*);
  // Bytes in memory order, the most significant first, whatever the machine.
  Bytes4 before;
  Bytes4 after;
};

struct Counter16Case {
  const char* what;
  uint16_t (*op)(uint16_t*);
  Bytes2 before;
  Bytes2 after;
};

// The counters work on big-endian storage whatever the machine's order, carry across bytes
// and wrap around at both ends.
TEST(BigEndianCounters, CarryAndWrapAround) {
  const Counter32Case cases32[] = {
      {"increment", IncrementBE32, {0, 0, 0, 0}, {0, 0, 0, 1}},
      {"increment carries", IncrementBE32, {0, 0, 0, 0xFF}, {0, 0, 1, 0}},
      {"increment carries far", IncrementBE32, {0x12, 0xFF, 0xFF, 0xFF}, {0x13, 0, 0, 0}},
      {"increment wraps", IncrementBE32, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
      {"decrement", DecrementBE32, {0, 0, 0, 2}, {0, 0, 0, 1}},
      {"decrement borrows", DecrementBE32, {0, 1, 0, 0}, {0, 0, 0xFF, 0xFF}},
      {"decrement wraps", DecrementBE32, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases32) {
    uint32_t stored;
    // memcpy keeps the bytes as they lie: on a little-endian machine {0, 0, 0, 1} becomes the
    // integer 0x01000000.
    std::memcpy(&stored, c.before.data(), 4);
    const uint32_t result = c.op(&stored);
    Bytes4 got;
    std::memcpy(got.data(), &stored, 4);
    EXPECT_EQ(got, c.after) << c.what;
    // The result is the big-endian form too, so a caller on a little-endian machine must swap it
    // before using it as a number.
    EXPECT_EQ(result, stored) << c.what << ": returns the stored form";
  }
  const Counter16Case cases16[] = {
      {"increment", IncrementBE16, {0, 0}, {0, 1}},
      {"increment carries", IncrementBE16, {0, 0xFF}, {1, 0}},
      {"increment wraps", IncrementBE16, {0xFF, 0xFF}, {0, 0}},
      {"decrement borrows", DecrementBE16, {1, 0}, {0, 0xFF}},
      {"decrement wraps", DecrementBE16, {0, 0}, {0xFF, 0xFF}},
  };
  for (const auto& c : cases16) {
    // The 16-bit table goes the same way, with two bytes to carry across.
    uint16_t stored;
    std::memcpy(&stored, c.before.data(), 2);
    const uint16_t result = c.op(&stored);
    Bytes2 got;
    std::memcpy(got.data(), &stored, 2);
    EXPECT_EQ(got, c.after) << c.what;
    EXPECT_EQ(result, stored) << c.what << ": returns the stored form";
  }
}

}  // namespace
