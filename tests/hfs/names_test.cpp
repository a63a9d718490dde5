// Names from Macintosh volumes: Mac Roman, the other Macintosh encodings and UTF-16 to UTF-8.
// Every code of every encoding is checked against Perl's Encode by mac_encodings_are_encodes
// (tools/mac-encodings --check); here, what that check cannot see.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

std::string Decoded(const std::vector<uint8_t>& bytes, movie::MacEncoding encoding) {
  return movie::MacTextToUtf8(bytes, encoding);
}

// A lead byte at the end of a name makes U+FFFD (where Encode drops it), as one before a byte it
// makes no character with does (that byte read anew); the rest as Encode decodes them.
TEST(MacText, DoubleByteNamesAndLeadBytesWithoutTheirPair) {
  using movie::MacEncoding;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    MacEncoding encoding;
    const char* utf8;
  };
  const Case cases[] = {
      {"Shift-JIS", {0x83, 0x4E, 0x83, 0x8A, 0x83, 0x62, 0x83, 0x76}, MacEncoding::kJapanese,
       "\xE3\x82\xAF\xE3\x83\xAA\xE3\x83\x83\xE3\x83\x97"},  // クリップ
      {"a second byte that is a backslash", {0x83, 0x5C, 'x'}, MacEncoding::kJapanese,
       "\xE3\x82\xBDx"},  // ソx
      {"a lead byte at the end", {'a', 0x83}, MacEncoding::kJapanese, "a\xEF\xBF\xBD"},
      {"a lead byte before a space", {0x83, ' '}, MacEncoding::kJapanese, "\xEF\xBF\xBD "},
      {"a lead byte before a lead byte and its pair", {0x82, 0x9B, 0xA1}, MacEncoding::kJapanese,
       "\xEF\xBF\xBD\xE5\xAD\xB1"},  // U+FFFD U+5B71
      {"Mac Roman bytes in Japanese", {0x80, 0xA5, 0x5C}, MacEncoding::kJapanese,
       "\\\xEF\xBD\xA5\xC2\xA5"},  // backslash, halfwidth middle dot, yen
  };
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.bytes, c.encoding), c.utf8) << c.what;
}

TEST(MacText, EncodingsAreNamedAsEncodeNamesThem) {
  for (std::size_t i = 0; i < movie::kMacEncodingCount; ++i) {
    const auto encoding = static_cast<movie::MacEncoding>(i);
    EXPECT_EQ(movie::MacEncodingNamed(movie::MacEncodingName(encoding)), encoding);
  }
  EXPECT_EQ(movie::MacEncodingNamed("macjapanese"), movie::MacEncoding::kJapanese);
  EXPECT_EQ(movie::MacEncodingNamed("MacCentralEurRoman"), movie::MacEncoding::kCentralEurRoman);
  EXPECT_FALSE(movie::MacEncodingNamed("Shift_JIS"));
  EXPECT_FALSE(movie::MacEncodingNamed("MacJapanese "));
  EXPECT_FALSE(movie::MacEncodingNamed(""));
}

// The Finder's script byte: its high bit says it is set; a script's variant is kept where the
// caller chose it.
TEST(MacText, TheFindersScriptGivesTheEncoding) {
  using movie::MacEncoding;
  struct Case {
    uint8_t script;
    MacEncoding preferred;
    std::optional<MacEncoding> encoding;
  };
  const Case cases[] = {
      {0x81, MacEncoding::kRoman, MacEncoding::kJapanese},
      {0x81, MacEncoding::kKorean, MacEncoding::kJapanese},
      {0x01, MacEncoding::kRoman, std::nullopt},  // no high bit: not set
      {0x00, MacEncoding::kJapanese, std::nullopt},
      {0x80, MacEncoding::kJapanese, MacEncoding::kRoman},
      {0x80, MacEncoding::kTurkish, MacEncoding::kTurkish},
      {0x82, MacEncoding::kRoman, MacEncoding::kChineseTrad},
      {0x83, MacEncoding::kRoman, MacEncoding::kKorean},
      {0x86, MacEncoding::kRoman, MacEncoding::kGreek},
      {0x87, MacEncoding::kRoman, MacEncoding::kCyrillic},
      {0x99, MacEncoding::kRoman, MacEncoding::kChineseSimp},
      {0x9D, MacEncoding::kRoman, MacEncoding::kCentralEurRoman},
      {0x84, MacEncoding::kRoman, std::nullopt},  // Arabic: no table here
      {0xFF, MacEncoding::kRoman, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(movie::EncodingOfScript(c.script, c.preferred), c.encoding)
        << std::hex << int{c.script};
}

TEST(Utf16, PairsAndLoneSurrogates) {
  const std::vector<uint16_t> text = {'c', 'l', 0x0065, 0x0301, 0xD83C, 0xDFAC, 0xDC00, 'x', 0xD800};
  EXPECT_EQ(hfs::Utf16ToUtf8(text), "cle\xCC\x81\xF0\x9F\x8E\xAC\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
