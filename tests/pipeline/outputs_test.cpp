// The outputs' names: names every host takes, and the ".mov" names handed out within one folder.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "outputs.h"

namespace {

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
      {"CONIN$", "_CONIN$"},
      {"conout$.txt", "_conout$.txt"},
      {"AUX .mov", "_AUX .mov"},  // spaces before the extension are passed by too
      {"COM0", "_COM0"},
      {"LPT\xC2\xB9", "_LPT\xC2\xB9"},  // LPT and a superscript one
      {"CONSOLE", "CONSOLE"},
      {"CONIN", "CONIN"},
      {"LPT10", "LPT10"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pipeline::HostSafeName(in), out) << in;
}

// A name longer than the host's file names hold keeps its start, its number and its extension.
TEST(FolderNames, ANameTooLongForTheHostIsCutToFit) {
  pipeline::FolderNames names;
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
  pipeline::FolderNames names;
  EXPECT_EQ(names.Folder("Movies"), "Movies");
  EXPECT_EQ(names.Folder("movies"), "Movies");
  EXPECT_EQ(names.Folder("MOVIES"), "Movies");
  EXPECT_EQ(names.Folder("clip.mov"), "clip.mov");
  EXPECT_EQ(names.Claim("Clip"), "Clip 2.mov");  // the folder has the name
  EXPECT_EQ(names.Claim("movies"), "movies.mov");
}

TEST(FolderNames, AppendsMovAndNumbersClashes) {
  pipeline::FolderNames names;
  EXPECT_EQ(names.Claim("clip"), "clip.mov");
  EXPECT_EQ(names.Claim("clip"), "clip 2.mov");
  EXPECT_EQ(names.Claim("CLIP.MOV"), "CLIP 3.MOV");  // the case folds; its own case is kept
  EXPECT_EQ(names.Claim("Clip.mov"), "Clip 4.mov");
  EXPECT_EQ(names.Claim("clip 2"), "clip 2 2.mov");
  EXPECT_EQ(names.Claim("other.Mov"), "other.Mov");
  EXPECT_EQ(names.Claim("movie.mov.bak"), "movie.mov.bak.mov");
  pipeline::FolderNames elsewhere;  // another folder starts afresh
  EXPECT_EQ(elsewhere.Claim("clip"), "clip.mov");
}

}  // namespace
