// Builds BinHex 4.0 text for tests whose defects no encoder would write: a chosen CRC wrong, a
// line length or line ending of the test's choosing. The byte stream is laid out as binhex.h
// describes; runs of three or more equal bytes are packed with the 0x90 marker, a 0x90 byte as
// 0x90 0x00.
#ifndef KESTRUNE_TESTS_MOVIE_BINHEX_BUILDER_H
#define KESTRUNE_TESTS_MOVIE_BINHEX_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "macbinary.h"
#include "resource_fork_builder.h"

namespace movie_test {

struct BinHexFile {
  std::string name = "Clip";
  uint32_t type = 0x4D6F6F56;     // 'MooV'
  uint32_t creator = 0x54564F44;  // 'TVOD'
  std::vector<uint8_t> data;
  std::vector<uint8_t> resource;
  // Added to the stored CRCs, to damage one.
  uint16_t headerCrcDelta = 0, dataCrcDelta = 0, resourceCrcDelta = 0;
};

struct BinHexText {
  std::string before = "(This file must be converted with BinHex 4.0)\n";
  std::size_t lineLength = 64;
  std::string lineEnd = "\n";
  bool closingColon = true;
};

inline uint16_t TestCrc(const std::vector<uint8_t>& bytes, std::size_t from = 0) {
  return Crc16XmodemUpdate(0, bytes.data() + from, bytes.size() - from);
}

// The decoded stream: header, data fork, CRC, resource fork, CRC.
inline std::vector<uint8_t> BinHexStream(const BinHexFile& f) {
  std::vector<uint8_t> s;
  s.push_back(static_cast<uint8_t>(f.name.size()));
  for (char c : f.name) s.push_back(static_cast<uint8_t>(c));
  s.push_back(0);
  AppendU32(s, f.type);
  AppendU32(s, f.creator);
  AppendU16(s, 0);
  AppendU32(s, static_cast<uint32_t>(f.data.size()));
  AppendU32(s, static_cast<uint32_t>(f.resource.size()));
  AppendU16(s, static_cast<uint16_t>(TestCrc(s) + f.headerCrcDelta));
  s.insert(s.end(), f.data.begin(), f.data.end());
  AppendU16(s, static_cast<uint16_t>(TestCrc(f.data) + f.dataCrcDelta));
  s.insert(s.end(), f.resource.begin(), f.resource.end());
  AppendU16(s, static_cast<uint16_t>(TestCrc(f.resource) + f.resourceCrcDelta));
  return s;
}

inline std::vector<uint8_t> RunLengthPacked(const std::vector<uint8_t>& s) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t run = 1;
    while (i + run < s.size() && s[i + run] == s[i] && run < 255) ++run;
    out.push_back(s[i]);
    if (s[i] == 0x90) out.push_back(0);
    if (run >= 3) {
      out.push_back(0x90);
      out.push_back(static_cast<uint8_t>(run));
    } else {
      run = 1;
    }
    i += run;
  }
  return out;
}

// The packed stream as text: the opening ':', lines of lineLength characters, the closing ':'.
inline std::string BinHexEncode(const std::vector<uint8_t>& packed, const BinHexText& t = {}) {
  static const char alphabet[] =
      "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string chars;
  uint32_t bits = 0;
  int count = 0;
  for (uint8_t b : packed) {
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      chars += alphabet[(bits >> count) & 0x3F];
    }
  }
  if (count > 0) chars += alphabet[(bits << (6 - count)) & 0x3F];
  std::string text = t.before + ":";
  std::size_t column = 1;
  for (char c : chars) {
    if (column == t.lineLength) {
      text += t.lineEnd;
      column = 0;
    }
    text += c;
    ++column;
  }
  if (t.closingColon) text += ":";
  return text + t.lineEnd;
}

inline std::string BinHex(const BinHexFile& f, const BinHexText& t = {}) {
  return BinHexEncode(RunLengthPacked(BinHexStream(f)), t);
}

}  // namespace movie_test

#endif
