// Names from Macintosh volumes: Mac Roman and UTF-16 to UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "volume.h"

namespace {

TEST(MacRoman, HighHalfMapsToUnicode) {
  struct Case {
    uint8_t byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x80, "\xC3\x84"},          // Ä
      {0x8E, "\xC3\xA9"},          // é
      {0xA5, "\xE2\x80\xA2"},      // •
      {0xA9, "\xC2\xA9"},          // ©
      {0xC4, "\xC6\x92"},          // ƒ
      {0xCA, "\xC2\xA0"},          // no-break space
      {0xDB, "\xE2\x82\xAC"},      // €
      {0xDE, "\xEF\xAC\x81"},      // ﬁ
      {0xF0, "\xEF\xA3\xBF"},      // the Apple logo, private use
      {0xFF, "\xCB\x87"},          // ˇ
      {'A', "A"},
  };
  for (const Case& c : cases) {
    const uint8_t b = c.byte;
    EXPECT_EQ(hfs::MacRomanToUtf8({&b, 1}), c.utf8) << std::hex << int{c.byte};
  }
}

TEST(MacRoman, EveryHighByteIsOneCharacter) {
  // 128 distinct characters of two or three UTF-8 bytes each: a table that is off by one or
  // repeats an entry shows up here.
  std::vector<std::string> seen;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    const std::string s = hfs::MacRomanToUtf8({&byte, 1});
    EXPECT_GE(s.size(), 2u) << b;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), s), 0) << b;
    seen.push_back(s);
  }
}

TEST(Utf16, PairsAndLoneSurrogates) {
  const std::vector<uint16_t> text = {'c', 'l', 0x0065, 0x0301, 0xD83C, 0xDFAC, 0xDC00, 'x', 0xD800};
  EXPECT_EQ(hfs::Utf16ToUtf8(text), "cle\xCC\x81\xF0\x9F\x8E\xAC\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
