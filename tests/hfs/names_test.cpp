// Names from Macintosh volumes: Mac Roman and UTF-16 to UTF-8, host-safe names, and the ".mov"
// names handed out within one folder.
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

TEST(HostSafeName, ReplacesWhatSomeHostRefuses) {
  const std::pair<const char*, const char*> cases[] = {
      {"clip", "clip"},
      {"a/b:c", "a_b_c"},
      {"<>\"\\|?*", "_______"},
      {"tab\there\x7F", "tab_here_"},
      {"ends with dot.", "ends with dot_"},
      {"ends with space ", "ends with space_"},
      {"", "_"},
      {"cl\xC3\xA9 \xC2\xA9", "cl\xC3\xA9 \xC2\xA9"},  // UTF-8 left alone
      {"CON", "_CON"},            // the names of Windows devices, with or without an extension
      {"nul.mov", "_nul.mov"},
      {"Com1", "_Com1"},
      {"CONSOLE", "CONSOLE"},
      {"LPT10", "LPT10"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(hfs::HostSafeName(in), out) << in;
}

// A name longer than the host's file names hold keeps its start, its number and its extension.
TEST(FolderNames, ANameTooLongForTheHostIsCutToFit) {
  hfs::FolderNames names;
  const std::string longest(300, 'x');
  const std::string first = names.Claim(longest);
  EXPECT_EQ(first, std::string(251, 'x') + ".mov");
  EXPECT_EQ(names.Claim(longest), std::string(249, 'x') + " 2.mov");
  EXPECT_EQ(names.Claim(std::string(251, 'x')), std::string(249, 'x') + " 3.mov")
      << "a name that fits but clashes with a cut one is numbered";
  EXPECT_EQ(names.Folder(longest), std::string(255, 'x'));
  EXPECT_EQ(names.Claim(std::string(240, 'y')), std::string(240, 'y') + ".mov")
      << "a name that fits stays whole";
#ifndef _WIN32
  // UTF-8 is cut between characters: 100 three-byte characters are 300 bytes.
  std::string japanese;
  for (int i = 0; i < 100; ++i) japanese += "\xE3\x83\x9E";
  const std::string cut = names.Claim(japanese);
  EXPECT_EQ(cut, japanese.substr(0, 249) + ".mov");
#endif
}

TEST(FolderNames, AFolderTakesTheFirstSpellingOfItsNameAndMoviesAreNumberedPastFolders) {
  hfs::FolderNames names;
  EXPECT_EQ(names.Folder("Movies"), "Movies");
  EXPECT_EQ(names.Folder("movies"), "Movies");
  EXPECT_EQ(names.Folder("MOVIES"), "Movies");
  EXPECT_EQ(names.Folder("clip.mov"), "clip.mov");
  EXPECT_EQ(names.Claim("Clip"), "Clip 2.mov");  // the folder has the name
  EXPECT_EQ(names.Claim("movies"), "movies.mov");
}

TEST(FolderNames, AppendsMovAndNumbersClashes) {
  hfs::FolderNames names;
  EXPECT_EQ(names.Claim("clip"), "clip.mov");
  EXPECT_EQ(names.Claim("clip"), "clip 2.mov");
  EXPECT_EQ(names.Claim("CLIP.MOV"), "CLIP 3.MOV");  // the case folds; its own case is kept
  EXPECT_EQ(names.Claim("Clip.mov"), "Clip 4.mov");
  EXPECT_EQ(names.Claim("clip 2"), "clip 2 2.mov");
  EXPECT_EQ(names.Claim("other.Mov"), "other.Mov");
  EXPECT_EQ(names.Claim("movie.mov.bak"), "movie.mov.bak.mov");
  hfs::FolderNames elsewhere;  // another folder starts afresh
  EXPECT_EQ(elsewhere.Claim("clip"), "clip.mov");
}

}  // namespace
