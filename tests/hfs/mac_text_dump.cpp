// Decodes the strings tools/mac-encodings --check gives it, one line of hex bytes each on
// standard input, in every Macintosh encoding: a line "encoding NAME", then for each string its
// hex bytes, a tab and the code points of its decoding (hex, separated by spaces).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "mac_text.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code points of UTF-8 we made ourselves.
std::vector<uint32_t> CodePoints(const std::string& utf8) {
  std::vector<uint32_t> points;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = length == 1 ? b : b & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    points.push_back(c);
    i += length;
  }
  return points;
}

}  // namespace

int main() {
  std::vector<std::string> lines;
  std::vector<std::vector<uint8_t>> strings;
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
      const int high = HexDigit(line[i]), low = HexDigit(line[i + 1]);
      if (high < 0 || low < 0 || line.size() % 2 != 0) {
        std::fprintf(stderr, "mac_text_dump: not a line of hex bytes: %s\n", line.c_str());
        return 1;
      }
      bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    lines.push_back(line);
    strings.push_back(std::move(bytes));
  }
  for (std::size_t e = 0; e < movie::kMacEncodingCount; ++e) {
    const auto encoding = static_cast<movie::MacEncoding>(e);
    std::printf("encoding %s\n", movie::MacEncodingName(encoding));
    for (std::size_t i = 0; i < strings.size(); ++i) {
      std::string points;
      for (uint32_t c : CodePoints(movie::MacTextToUtf8(strings[i], encoding))) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%s%04X", points.empty() ? "" : " ",
                      static_cast<unsigned>(c));
        points += hex;
      }
      std::printf("%s\t%s\n", lines[i].c_str(), points.c_str());
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
