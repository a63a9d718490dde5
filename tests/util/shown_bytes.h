// Test helper: bytes as readable text for failure messages, control and high bytes as <XX>.
#ifndef KESTRUNE_TESTS_UTIL_SHOWN_BYTES_H
#define KESTRUNE_TESTS_UTIL_SHOWN_BYTES_H

#include <cstdio>
#include <string>

inline std::string Shown(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(static_cast<char>(b));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", b);
      out += hex;
    }
  }
  return out;
}

#endif
