// The folder of an input's own that a disk image's or an archive's movies go in: what makes a
// folder another's and what passes over, the numbering past it, the run's claims, and every
// output moved into the folder chosen. (That a folder holding exactly the input's movies is its
// own is the end-to-end tests', which write them.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "disk.h"
#include "images.h"
#include "movie_atom_builder.h"
#include "result_codes.h"
#include "../platform/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// Gives TakeOwnFolder a recognition filled in by hand, so what it chooses depends on the folders
// and files each test lays down in a fresh temporary tree, and on the claims in the options.
class OwnFolder : public ::testing::Test {
 protected:
  std::string In(const std::string& relative) const { return tree_.Name(relative); }
  void Write(const std::string& relative, const movie_atoms::Bytes& bytes) const {
    fs::create_directories(fs::path(In(relative)).parent_path());
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the next step looks at it.
    std::ofstream(In(relative), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // A disk image's recognition: a movie Intro/clip and an orphan below Disk/.
  pipeline::Recognised Image() const {
    pipeline::Recognised found;
    found.kind = pipeline::Recognised::Kind::kVolume;
    found.volumeFolder = "Disk";
    found.volumeBase = In("Disk");
    pipeline::ImageMovie movie;
    movie.outputFolder = platform::JoinPath(In("Disk"), "Intro");
    movie.outputPath = platform::JoinPath(movie.outputFolder, "clip.mov");
    // One slice of no length, from a file the fixture does not write. The table below counts even
    // a complete movie at Intro/clip.mov as another's, for it is not this movie.
    movie.file.data = pipeline::Slices{In("image"), {{0, 0}}, nullptr};
    found.movies.push_back(movie);
    // The list took a copy, so the same object can be pointed at the orphan's place without
    // changing the movie already in it.
    movie.outputFolder = In("Disk");
    movie.outputPath = platform::JoinPath(In("Disk"), "orphan.mov");
    found.orphans.push_back(movie);
    return found;
  }

  // The name of the folder chosen, once every output is checked to lie in it.
  std::string Chosen(const pipeline::Options& options = {}) const {
    // TakeOwnFolder changes the recognition in place, so each call starts from a new one that
    // still says Disk.
    pipeline::Recognised found = Image();
    auto taken = pipeline::TakeOwnFolder(found, options);
    // A failure comes back as text that matches no folder's name, so the caller's comparison fails
    // and prints the reason.
    if (!taken) return "failed: " + taken.error().reason;
    const std::string folder = In(found.volumeFolder);
    EXPECT_EQ(found.volumeBase, folder);
    // The movie must keep its subfolder when the base changes: with Disk 2 chosen,
    // Disk/Intro/clip.mov becomes Disk 2/Intro/clip.mov. The orphan goes directly below the base.
    EXPECT_EQ(found.movies[0].outputFolder, platform::JoinPath(folder, "Intro"));
    EXPECT_EQ(found.movies[0].outputPath,
              platform::JoinPath(platform::JoinPath(folder, "Intro"), "clip.mov"));
    EXPECT_EQ(found.orphans[0].outputFolder, folder);
    EXPECT_EQ(found.orphans[0].outputPath, platform::JoinPath(folder, "orphan.mov"));
    return found.volumeFolder;
  }

  // Each test has a tree of its own, so the numbering starts at Disk again.
  testing_tree::TempTree tree_;
};

TEST_F(OwnFolder, AnythingButTheInputsOwnMakesTheFolderAnothers) {
  // The same bytes serve two cases with opposite results: at the orphan's output a complete movie
  // passes as the input's own, at Intro/clip.mov it does not.
  const movie_atoms::Bytes complete = movie_atoms::MovieOf({});
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, movie_atoms::Bytes>> files;
    std::vector<std::string> folders;
    const char* chosen;
  };
  // The expected name tells how many folders were passed over: Disk for none, Disk 2 for one, Disk
  // 3 where both Disk and Disk 2 hold notes.
  const Case cases[] = {
      {"absent", {}, {}, "Disk"},
      {"empty folders", {}, {"Disk/Intro/Deeper", "Disk/Other"}, "Disk"},
      {"the temporary files of an interrupted run",
       {{"Disk/Intro/clip.mov.8954a387.kestrune-partial", {1}},
        {"Disk/Disk.img.1a2b3c4d.kestrune-scratch-12", {2}}},
       {},
       "Disk"},
      {"an orphan's rebuilt movie", {{"Disk/orphan.mov", complete}}, {}, "Disk"},
      {"a file of the user's", {{"Disk/notes.txt", {'n'}}}, {}, "Disk 2"},
      {"a name like ours that is none", {{"Disk/clip.mov.kestrune-partial-x", {1}}}, {}, "Disk 2"},
      {"a file at the movie's output that is not its movie", {{"Disk/Intro/clip.mov", complete}},
       {},
       "Disk 2"},
      {"no movie at an orphan's output", {{"Disk/orphan.mov", {'n', 'o'}}}, {}, "Disk 2"},
      {"a file in the folder's place", {{"Disk", {'f'}}}, {}, "Disk 2"},
      {"the next another's too", {{"Disk/notes.txt", {'n'}}, {"Disk 2/notes.txt", {'n'}}}, {},
       "Disk 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // What an earlier case left in Disk would otherwise push this one on to a higher number.
    tree_.Empty();
    for (const std::string& folder : c.folders) fs::create_directories(In(folder));
    for (const auto& [name, bytes] : c.files) Write(name, bytes);
    EXPECT_EQ(Chosen(), c.chosen);
    // Choosing a folder must leave its files where they are, the partial and scratch files
    // included.
    for (const auto& [name, bytes] : c.files) EXPECT_TRUE(fs::exists(In(name))) << name;
  }
}

TEST_F(OwnFolder, ALinkInTheFolderOrInItsPlaceMakesItAnothers) {
  fs::create_directories(In("elsewhere"));
  // One link for each place that matters: the folder itself, the movie's subfolder, and the
  // movie's output. Each rules out one number, which leaves Disk 4 as the first free.
  for (const char* link : {"Disk", "Disk 2/Intro", "Disk 3/Intro/clip.mov"}) {
    fs::create_directories(fs::path(In(link)).parent_path());
    std::error_code linked;
    fs::create_directory_symlink(In("elsewhere"), In(link), linked);
    // Some hosts refuse links to ordinary users. The skip ends the test here, before anything is
    // expected of the numbering.
    if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
  }
  EXPECT_EQ(Chosen(), "Disk 4");
  // Nothing may have been created through a link.
  EXPECT_TRUE(fs::is_empty(In("elsewhere")));
}

TEST_F(OwnFolder, AFolderTheRunClaimedForAnotherInputIsPassedOver) {
  std::vector<std::string> asked;
  const std::set<std::string> claimed = {In("Disk"), In("Disk 2")};
  pipeline::Options options;
  options.claimed = [&](const std::string& folder) {
    // The callback holds references to asked and claimed, so both must outlive its use in the
    // options.
    asked.push_back(folder);
    return claimed.count(folder) != 0;
  };
  // Claimed, or another's: passed over alike.
  Write("Disk 3/notes.txt", {'n'});
  EXPECT_EQ(Chosen(options), "Disk 4");
  // The run is asked about each candidate once and in order, even about Disk 3, which it had not
  // claimed but whose notes rule it out.
  EXPECT_EQ(asked, (std::vector<std::string>{In("Disk"), In("Disk 2"), In("Disk 3"), In("Disk 4")}));

  // Past the last folder looked into, nothing is chosen.
  options.claimed = [](const std::string&) { return true; };
  // With every folder claimed the search has to end by itself, and its error names the last number
  // tried.
  pipeline::Recognised found = Image();
  auto taken = pipeline::TakeOwnFolder(found, options);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().code, dupFNErr);
  EXPECT_NE(taken.error().reason.find("Disk " + std::to_string(pipeline::kMaxOwnFolders)),
            std::string::npos)
      << taken.error().reason;
  // A failed choice must leave the recognition as it was, since its outputs still point below the
  // old base.
  EXPECT_EQ(found.volumeBase, In("Disk")) << "nothing moved";
}

}  // namespace
