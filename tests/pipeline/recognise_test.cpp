// Which kind Recognise gives each file of the recognise corpus, as the fuzz harness lays it out
// (recognise_corpus.h): one table, and every file of the corpus in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "../platform/temp_tree.h"
#include "pipeline.h"
#include "recognise_corpus.h"

namespace {

namespace fs = std::filesystem;

// What Recognise said, in a few words: "wrapped, goes after", "two files, fork in clip.qtr",
// "volume of 1 movie", "nothing, an orphan", "fails".
std::string Told(const movie::Result<pipeline::Recognised>& found) {
  // The failure is looked at first, because there is no recognition to read the kind from in a
  // failed result.
  if (!found) return "fails";
  using Kind = pipeline::Recognised::Kind;
  // The switch has no default, so a compiler that checks enum switches can point out a kind added
  // later. The question mark after it answers for a value outside the list.
  switch (found->kind) {
    case Kind::kTwoFiles:
      // For a fork in a subfolder the table expects the path from the input's folder, such as
      // .rsrc/clip.bin, not just the file's name.
      return found->fork ? "two files, fork in " + found->fork->place.shown : "two files, its own movie";
    case Kind::kWrapped: return found->inputGoesAfter ? "wrapped, goes after" : "wrapped, kept";
    case Kind::kVolume:
      return "volume of " + std::to_string(found->movies.size()) +
             (found->movies.size() == 1 ? " movie" : " movies");
    case Kind::kArchive: return "archive: " + found->archive;
    case Kind::kNothing: return found->orphan ? "nothing, an orphan" : "nothing";
  }
  return "?";
}

// The table and the corpus are checked both ways: a file without a row fails inside the loop, a
// row without a file after it.
TEST(RecogniseCorpus, EachFileIsTheKindItsNameSays) {
  const std::map<std::string, std::string> expected = {
      {"data-fork-like-macbinary-beside-its-fork", "two files, fork in clip.qtr"},
      {"flat-movie-like-macbinary", "two files, its own movie"},
      {"good-applesingle", "wrapped, kept"},
      {"good-binhex", "wrapped, kept"},
      {"good-binhex-after-mail", "wrapped, kept"},
      {"good-diskcopy42", "volume of 1 movie"},
      {"good-hfs", "volume of 1 movie"},
      {"good-hfs-in-macbinary", "volume of 1 movie"},
      {"good-hfsplus", "volume of 7 movies"},
      {"good-mac-zip", "archive: a zip archive made on a Macintosh"},
      {"good-macbinary", "wrapped, goes after"},
      {"good-ndif-beside-appledouble", "volume of 1 movie"},
      {"good-ndif-in-macbinary", "volume of 1 movie"},
      {"good-stuffit-in-macbinary", "archive: a StuffIt archive"},
      {"macbinary-1-beside-its-own-fork", "wrapped, goes after"},
      {"macbinary-crc-0-beside-a-larger-movies-fork", "wrapped, goes after"},
      {"mfs-floppy", "nothing"},
      {"text", "nothing"},
      {"two-files-appledouble", "two files, fork in ._clip.bin"},
      {"two-files-companion", "two files, fork in clip.qtr"},
      {"two-files-macosx", "two files, fork in __MACOSX/._clip.bin"},
      {"two-files-rsrc-folder", "two files, fork in .rsrc/clip.bin"},
  };
  const char* source = std::getenv("KESTRUNE_SOURCE_DIR");
  // Without the variable the path starts at the working directory, so the test then has to run
  // from the top of the sources.
  const fs::path corpus = fs::path(source ? source : ".") / "tests" / "pipeline" / "corpus" / "recognise";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "the corpus is not found (KESTRUNE_SOURCE_DIR)";
  // Names are noted before any check, so a file that gives the wrong kind is not also reported as
  // absent.
  std::set<std::string> seen;
  const testing_tree::TempTree folder;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    seen.insert(name);
    SCOPED_TRACE(name);
    // Every input is written as clip.bin. A companion left from the previous file would lie beside
    // the next one and could be taken for its fork.
    folder.Empty();
    const std::vector<unsigned char> bytes = testing_tree::ReadFile(entry.path());
    // For example, a file of 40 bytes that begins 01 00 0A puts its next 10 bytes in clip.bin and
    // the last 27 in clip.qtr.
    const auto input = recognise_corpus::LayOut(folder, bytes.data(), bytes.size());
    // A corpus file shorter than its three leading bytes lays out nothing, and the path below
    // could not be read.
    ASSERT_TRUE(input);
    const auto found = pipeline::Recognise(input->string());
    const auto want = expected.find(name);
    // This has to stop the test, since the next line reads through the iterator. The message gives
    // the words a new row would need.
    ASSERT_NE(want, expected.end()) << "a corpus file the table does not name: it says " << Told(found);
    EXPECT_EQ(Told(found), want->second);
  }
  // This catches a corpus file that was renamed or removed while its row stayed.
  for (const auto& [name, told] : expected) EXPECT_TRUE(seen.count(name) != 0) << name << " is not in the corpus";
}

}  // namespace
