// Fault sweeps over whole conversions, with the real movie toolbox: for every shape of input
// (tests/app/sweep_fixtures, made by tools/fixtures/make_sweep_fixtures.py) the run is stopped,
// as a kill would stop it, and in a second sweep failed (a full disk, a refused removal), at
// every call of every kind the conversion makes of the disk. After each, what is on the disk
// is allowed: every file holds the bytes of an input file or of the finished output, none is
// half written (files of the run's own, *.kestrune-*, aside), and an input file is gone or
// changed only once every output is complete. A second run then finishes: it leaves what a run
// without faults leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../platform/temp_tree.h"
#include "archives.h"
#include "driver.h"
#include "fault_disk.h"
#include "volume.h"

namespace {

namespace fs = std::filesystem;
using platform_test::Step;
using Tree = std::map<std::string, std::string>;  // relative name -> bytes

struct Shape {
  const char* folder;    // of tests/app/sweep_fixtures
  const char* argument;  // the input as typed
};

const Shape kShapes[] = {
    {"macbinary", "clip.bin"},         {"applesingle", "clip.as"},
    {"binhex", "clip.hqx"},            {"companion", "clip.mov"},
    {"sidecar_removed", "clip.mov"},   {"sidecar_rewritten", "clip.mov"},
    {"image", "Clips.img"},            {"image_in_macbinary", "Clips.img.bin"},
    {"image_two_folders", "Clips.img"},  {"image_out_of_order", "Clips.img"},
};

const char* StepName(Step step) {
  static const char* const names[] = {"create", "read",   "write", "sync",       "sync folder",
                                      "rename", "remove", "copy",  "write-back", "clone",
                                      "read attribute", "remove attribute"};
  static_assert(std::size(names) == static_cast<std::size_t>(Step::kCount));
  return names[static_cast<int>(step)];
}

bool IsOurOwn(const std::string& name) { return name.find(".kestrune-") != std::string::npos; }

fs::path FixtureFolder(const Shape& shape) {
  const char* source = std::getenv("KESTRUNE_SOURCE_DIR");
  return fs::path(source ? source : ".") / "tests" / "app" / "sweep_fixtures" / shape.folder;
}

std::string Describe(const Tree& tree) {
  std::string text;
  for (const auto& [name, bytes] : tree) text += " " + name + " (" + std::to_string(bytes.size()) + ")";
  return text.empty() ? " nothing" : text;
}

// A path of the folder's as the tree names it ("./clip.mov" and "clip.mov" alike).
std::string TreeName(const std::string& path) {
  return fs::path(path).lexically_normal().generic_string();
}

// The run's word for what the dry run says would be.
std::string Done(const std::string& wouldBe) {
  static const std::map<std::string, std::string> kDone = {
      {"would write", "written"}, {"would keep", "already there"}, {"would fail", "failed"}};
  const auto done = kDone.find(wouldBe);
  return done != kDone.end() ? done->second : wouldBe;
}

class ConvertSweep : public testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    if (!fs::is_directory(FixtureFolder(GetParam())))
      GTEST_SKIP() << "sweep_fixtures not found (KESTRUNE_SOURCE_DIR)";
    previous_ = fs::current_path();
    fs::current_path(tree_.Root());
  }
  void TearDown() override {
    if (!previous_.empty()) fs::current_path(previous_);
  }

  // The folder as the user had it before the conversion.
  void Load() {
    tree_.Empty();
    for (const auto& entry : fs::directory_iterator(FixtureFolder(GetParam())))
      fs::copy_file(entry.path(), tree_.Root() / entry.path().filename());
  }

  // Every file in the folder; the run's own files of an interrupted run left out.
  Tree Files(bool ours = false) const {
    Tree files;
    for (const auto& entry : fs::recursive_directory_iterator(tree_.Root())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().lexically_relative(tree_.Root()).generic_string();
      if (IsOurOwn(name) && !ours) continue;
      const auto bytes = testing_tree::ReadFile(entry.path());
      files[name] = std::string(bytes.begin(), bytes.end());
    }
    return files;
  }

  // walked: the folder is named, and the walk finds the input.
  int Run(std::vector<std::string> options = {}, bool walked = false) {
    options.push_back(walked ? "." : GetParam().argument);
    std::vector<char*> argv = {const_cast<char*>("kestrune")};
    for (std::string& option : options) argv.push_back(option.data());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = RunKestrune(static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    output_ = ::testing::internal::GetCapturedStdout();
    errors_ = ::testing::internal::GetCapturedStderr();
    return code;
  }

  // Whether every output of the run without faults is there, complete. A sidecar the run
  // rewrites without its resource fork is no output: it may also be as it was.
  static bool OutputsComplete(const Tree& before, const Tree& after, const Tree& state) {
    for (const auto& [name, bytes] : after) {
      const auto was = before.find(name);
      if (was != before.end() && (was->second == bytes || name.rfind("._", 0) == 0)) continue;
      const auto is = state.find(name);
      if (is == state.end() || is->second != bytes) return false;
    }
    return true;
  }

  // What a stopped or failed run left: allowed, as the header of this file says.
  void ExpectAllowed(const Tree& before, const Tree& after, const Tree& state) const {
    std::set<std::string> contents;
    for (const auto& [name, bytes] : before) contents.insert(bytes);
    const bool outputsComplete = OutputsComplete(before, after, state);
    for (const auto& [name, bytes] : state) {
      const auto done = after.find(name);
      EXPECT_TRUE(contents.count(bytes) != 0 || (done != after.end() && done->second == bytes))
          << name << " holds neither an input's bytes nor its finished bytes";
    }
    for (const auto& [name, bytes] : before) {
      const auto is = state.find(name);
      if (is != state.end() && is->second == bytes) continue;
      const auto done = after.find(name);
      if (done != after.end() && done->second == bytes) {
        // An input that a run without faults leaves as it was.
        ADD_FAILURE() << name << " was changed or removed, and a conversion keeps it";
        continue;
      }
      // Consumed: its bytes still lie somewhere (the data fork as the backup), or every
      // output is complete.
      bool kept = false;
      for (const auto& [other, held] : state) kept = kept || held == bytes;
      EXPECT_TRUE(kept || outputsComplete)
          << name << " is gone before every output was complete";
    }
  }

  // The dry run decides as the run does (TheDryRunSaysWhatTheRunDoes below says how).
  void ExpectTheDryRunSaysWhatTheRunDoes() {
    const std::vector<std::vector<std::string>> variants = {{}, {"--keep"}, {"-o", "out"}};
    for (const bool walked : {false, true}) {
      for (const auto& options : variants) {
        std::string named;
        for (const std::string& option : options) named += option + " ";
        Load();
        for (int round = 1; round <= 2; ++round) {
          SCOPED_TRACE(named + (walked ? "a walk" : "typed") + ", run " + std::to_string(round));
          const Tree before = Files(true);
          std::vector<std::string> dryOptions = options;
          dryOptions.insert(dryOptions.begin(), {"-n", "--json"});
          const int dryCode = Run(dryOptions, walked);
          const std::string dry = output_;
          ASSERT_EQ(Files(true), before) << "the dry run changed the folder";
          std::vector<std::string> runOptions = options;
          runOptions.push_back("--json");
          const int runCode = Run(runOptions, walked);
          const std::string run = output_;
          EXPECT_EQ(runCode, dryCode) << errors_;
  
          std::vector<nlohmann::json> said, did;
          for (auto* lines : {&dry, &run}) {
            std::istringstream stream(*lines);
            for (std::string line; std::getline(stream, line);) {
              auto object = nlohmann::json::parse(line, nullptr, false);
              ASSERT_FALSE(object.is_discarded()) << line;
              (lines == &dry ? said : did).push_back(std::move(object));
            }
          }
          ASSERT_EQ(said.size(), did.size()) << dry << "\n" << run;
          std::set<std::string> written, removed;
          for (std::size_t i = 0; i < said.size(); ++i) {
            nlohmann::json expected = said[i];
            expected["result"] = Done(said[i]["result"].get<std::string>());
            EXPECT_EQ(did[i], expected) << "said: " << said[i].dump() << "\ndid:  " << did[i].dump();
            if (said[i]["result"] == "would write") written.insert(TreeName(said[i]["output"]));
            for (const auto& file : said[i]["files_removed"]) removed.insert(TreeName(file));
            for (const auto& file : said[i]["files_kept"]) written.insert(TreeName(file));
          }
          const Tree after = Files(true);
          std::set<std::string> wrote, went;
          for (const auto& [name, bytes] : after) {
            const auto was = before.find(name);
            // A sidecar rewritten without its resource fork is no output.
            if (was == before.end() || (was->second != bytes && name.rfind("._", 0) != 0))
              wrote.insert(name);
          }
          for (const auto& [name, bytes] : before)
            if (after.count(name) == 0) went.insert(name);
          // A movie written again as it was (a flat movie typed) is written all the same.
          for (const std::string& name : wrote)
            EXPECT_TRUE(written.count(name) != 0) << name << " was written; dry run: " << dry;
          for (const std::string& name : written)
            EXPECT_TRUE(after.count(name) != 0) << name << " was not written; dry run: " << dry;
          EXPECT_EQ(went, removed) << "dry run: " << dry;
          if (HasFailure()) return;
        }
      }
    }
  }

  testing_tree::TempTree tree_;
  fs::path previous_;
  std::string output_, errors_;
};

TEST_P(ConvertSweep, EveryStopAndFailureLeavesAnAllowedStateAndASecondRunFinishes) {
  Load();
  const Tree before = Files();
  std::vector<int> counts;
  {
    platform_test::FaultDisk disk;
    ASSERT_EQ(Run(), 0) << errors_;
    for (int s = 0; s < static_cast<int>(Step::kCount); ++s)
      counts.push_back(disk.Count(static_cast<Step>(s)));
  }
  const Tree after = Files(true);
  for (const auto& [name, bytes] : after) ASSERT_FALSE(IsOurOwn(name)) << name << " was left";
  ASSERT_NE(after, before);

  int swept = 0;
  for (int s = 0; s < static_cast<int>(Step::kCount); ++s) {
    const Step step = static_cast<Step>(s);
    for (int n = 1; n <= counts[s]; ++n) {
      for (const bool stop : {true, false}) {
        SCOPED_TRACE(std::string(stop ? "stopped at " : "failed at ") + StepName(step) + " " +
                     std::to_string(n) + " of " + std::to_string(counts[s]));
        Load();
        {
          platform_test::FaultDisk disk;
          if (stop) {
            disk.StopAt(step, n);
          } else {
            disk.FailAt(step, n,
                        step == Step::kRemove ? platform::Errc::kDenied : platform::Errc::kNoSpace);
          }
          const int code = Run();
          if (stop) {
            EXPECT_TRUE(disk.stopped());
          }
          if (code != 0) {
            EXPECT_NE(errors_, "") << "a failure without a reason";
          }
        }
        const Tree state = Files();
        ExpectAllowed(before, after, state);
        ++swept;
        if (HasFailure()) return;  // the first failure says it all
        if (state == after) continue;
        // The second run finishes what is left: exactly as a run without faults leaves it. Two
        // states are finished already and kept as they are: a resource fork whose removal or
        // rewrite failed beside the finished movie, and (a kill between the movie's rename and
        // the last removal) the backup beside the finished movie, with its resource fork or
        // without: nothing tells that from what --keep leaves, so no later run removes them.
        const bool backupBesideMovie = before.count("clip.mov") != 0 &&
                                       state.count("clip.bak") != 0 &&
                                       state.at("clip.bak") == before.at("clip.mov");
        const bool finishedAlready =
            OutputsComplete(before, after, state) && (!stop || backupBesideMovie);
        const int again = Run();
        const Tree finished = Files();
        if (finishedAlready) {
          if (stop) {
            EXPECT_EQ(again, 0) << "the second run after" << Describe(state) << ": " << errors_;
            EXPECT_TRUE(finished == state) << "the second run after" << Describe(state)
                                           << " left" << Describe(finished);
          }
          EXPECT_TRUE(OutputsComplete(before, after, finished)) << Describe(finished);
          ExpectAllowed(before, after, finished);
        } else {
          EXPECT_EQ(again, 0) << "the second run after" << Describe(state) << ": " << errors_;
          EXPECT_TRUE(finished == after) << "the second run after" << Describe(state) << " left"
                                         << Describe(finished) << ", not" << Describe(after);
        }
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GT(swept, 0);
}

// The dry run decides as the run does: for every shape, typed and found by a walk, plainly, with
// --keep and into -o, and once more over what the first run left, the run exits as the dry run
// did, its JSON objects are the dry run's field for field (the result said as done), the files it
// writes are the outputs (and the files kept under a name of its own) the dry run names, the files
// it removes are those the dry run lists,
// and the dry run changes nothing.
TEST_P(ConvertSweep, TheDryRunSaysWhatTheRunDoes) { ExpectTheDryRunSaysWhatTheRunDoes(); }

// The same of an archive (a zip of a MacBinary movie, as a download gives it), unpacked by unar:
// the dry run unpacks it in the temporary folder, the run beside its outputs.
class ArchiveSweep : public ConvertSweep {};

TEST_P(ArchiveSweep, TheDryRunSaysWhatTheRunDoes) {
  if (!pipeline::FindUnar()) GTEST_SKIP() << "unar is not on the PATH";
  ExpectTheDryRunSaysWhatTheRunDoes();
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveSweep, testing::Values(Shape{"archive", "Clips.zip"}),
                         [](const testing::TestParamInfo<Shape>& info) {
                           return std::string(info.param.folder);
                         });

// A walk recognises what it finds once, in its conversion: it opens and reads the input no more
// often, and no more of it, than a run given its name.
TEST_P(ConvertSweep, AWalkReadsTheInputNoMoreThanARunGivenItsName) {
  const std::string name = GetParam().argument;
  const auto count = [&](bool walked, uint64_t* bytes) {
    Load();
    platform_test::FaultDisk disk;
    EXPECT_EQ(Run({}, walked), 0) << errors_;
    *bytes = 0;
    int opens = 0;
    // The walk's names are the folder's joined to the names in it.
    for (const std::string& path : {name, "./" + name, std::string(".") +
                                                         platform::PreferredSeparator() + name}) {
      opens += disk.Opens(path);
      for (const auto& [offset, size] : disk.ReadsOf(path)) *bytes += size;
    }
    return opens;
  };
  uint64_t typedBytes = 0, walkedBytes = 0;
  const int typed = count(false, &typedBytes);
  const int walked = count(true, &walkedBytes);
  EXPECT_GT(typed, 0);
  EXPECT_LE(walked, typed) << "opens of " << name;
  EXPECT_LE(walkedBytes, typedBytes) << "bytes read of " << name;
}

// A failure says of which kind it is, beside its words: for every shape, an output of another's
// in the way (where there is one output), a full disk and a missing input each give theirs in
// --json, the dry run's too.
TEST_P(ConvertSweep, AFailureSaysItsKind) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    const char* kind;
  } cases[] = {
      {"another's file in the way", {"-o", "out"}, "in the way"},
      {"a full disk", {}, "no space"},
      {"no such input", {}, "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Load();
    const std::string kind = c.kind;
    // An image's movies go in a folder of their own, another one where the first holds files of
    // another's: nothing is in their way.
    const bool image = std::string(GetParam().argument).find(".img") != std::string::npos;
    if (kind == "in the way" && image) continue;
    if (kind == "in the way") {
      // Every output the run would write, taken by a file of another's.
      ASSERT_EQ(Run({"-o", "out"}), 0) << errors_;
      for (const auto& [name, bytes] : Files())
        if (name.rfind("out/", 0) == 0) testing_tree::WriteFile(tree_.Root() / name, "x", 1);
    }
    if (kind == "not found") fs::remove(tree_.Root() / GetParam().argument);
    for (const bool dry : {true, false}) {
      if (dry && kind == "no space") continue;
      std::vector<std::string> options = c.options;
      options.push_back("--json");
      if (dry) options.insert(options.begin(), "-n");
      platform_test::FaultDisk disk;
      if (kind == "no space") disk.FailFrom(Step::kWrite, 1, platform::Errc::kNoSpace);
      EXPECT_EQ(Run(options), 2) << output_;
      bool told = false;
      std::istringstream lines(output_);
      for (std::string line; std::getline(lines, line);) {
        const auto object = nlohmann::json::parse(line, nullptr, false);
        if (object.value("result", "") != (dry ? "would fail" : "failed")) continue;
        EXPECT_EQ(object.value("reason_kind", nlohmann::json()), kind) << line;
        told = true;
      }
      EXPECT_TRUE(told) << (dry ? "dry run: " : "run: ") << output_;
    }
  }
}

// Where no file's name resolves to its canonical path, an output is never taken for its input: under
// -o every shape writes into the folder named, under the input's own name, and the input stays.
TEST_P(ConvertSweep, OutputsWhoseCanonicalPathsAreUnknownAreNeverTheInput) {
  Load();
  const Tree before = Files();
  platform_test::FaultDisk disk;
  disk.ForgetCanonicalFilePaths();
  ASSERT_EQ(Run({"-o", "out"}), 0) << errors_;
  Tree written;
  for (const auto& [name, bytes] : Files(true)) {
    if (before.count(name) != 0 && before.at(name) == bytes) continue;
    written[name] = bytes;
    EXPECT_EQ(name.rfind("out/", 0), 0u) << name << " was written outside the output folder";
    EXPECT_EQ(name.find(" 2.mov"), std::string::npos) << name << " was numbered as its input";
  }
  EXPECT_FALSE(written.empty());
  for (const auto& [name, bytes] : before)
    EXPECT_TRUE(Files().count(name) != 0) << name << " is gone";
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConvertSweep, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& info) {
                           return std::string(info.param.folder);
                         });

// An image (HFS+, and HFS made with hfsutils) whose movies lie on it in another order than its
// catalogue's (c, a, d, b against a, b, c, d): they are recognised and then copied in the order they lie in, each read in one go
// and its data fork's bytes once while it is copied, and told in catalogue order.
class ImageInVolumeOrder : public ConvertSweep {
 protected:
  // The files of the image's one volume, with where their forks lie; none where it has not one.
  static std::vector<hfs::VolumeFile> Movies(const std::string& image) {
    auto file = movie::File::Open(image, movie::File::Mode::kRead);
    if (!file) return {};
    auto volumes = hfs::ReadImage(*file);
    if (!volumes || volumes->size() != 1) return {};
    return volumes->front().files;
  }
};

TEST_P(ImageInVolumeOrder, MoviesAreReadOnceEachInTheOrderTheyLieInAndToldInCatalogueOrder) {
  Load();
  const std::string image = GetParam().argument;
  const std::vector<hfs::VolumeFile> movies = Movies(image);
  ASSERT_EQ(movies.size(), 4u);
  // The movie whose forks hold the byte at offset, or none.
  const auto movieAt = [&](uint64_t offset) -> const hfs::VolumeFile* {
    for (const hfs::VolumeFile& m : movies)
      for (const hfs::Fork* fork : {&m.data, &m.resource})
        for (const hfs::Extent& e : fork->extents)
          if (offset >= e.offset && offset - e.offset < e.length) return &m;
    return nullptr;
  };
  // The movies in the order they are read, a pass of the image each time the reads go back to a
  // movie that lies before the last one read (the image is recognised, then its movies copied),
  // and the bytes each pass reads of each movie.
  const std::vector<std::string> onTheVolume = {"c", "a", "d", "b"};
  const auto place = [&](const std::string& name) {
    return std::find(onTheVolume.begin(), onTheVolume.end(), name) - onTheVolume.begin();
  };
  std::vector<std::vector<std::string>> passes;
  std::vector<std::map<std::string, uint64_t>> bytes;
  {
    platform_test::FaultDisk disk;
    ASSERT_EQ(Run(), 0) << errors_;
    for (const auto& [offset, size] : disk.ReadsOf(image)) {
      const hfs::VolumeFile* m = movieAt(offset);
      if (m == nullptr) continue;
      EXPECT_EQ(movieAt(offset + size - 1), m) << "a read across two movies";
      if (passes.empty() || place(m->name) < place(passes.back().back())) {
        passes.emplace_back();
        bytes.emplace_back();
      }
      if (passes.back().empty() || passes.back().back() != m->name) passes.back().push_back(m->name);
      bytes.back()[m->name] += size;
    }
  }
  ASSERT_FALSE(passes.empty());
  for (const std::vector<std::string>& pass : passes) EXPECT_EQ(pass, onTheVolume);
  for (const hfs::VolumeFile& m : movies) {
    // The copy reads the data fork's bytes once, and the few atom headers it reads as it looks
    // for the movie atom; the resource fork it reads from memory, as recognition held it.
    EXPECT_GE(bytes.back()[m.name], m.data.length) << m.name;
    EXPECT_LE(bytes.back()[m.name], m.data.length + 64) << m.name;
  }
  std::size_t at = 0;
  for (const char* name : {"a", "b", "c", "d"}) {
    const std::size_t line = output_.find("Movies/" + std::string(name) + " -> ");
    EXPECT_NE(line, std::string::npos) << name << " in" << output_;
    EXPECT_GE(line, at) << name << " is told out of catalogue order:" << output_;
    at = line;
  }
}

// Every byte of the image's movies is read once in the whole run, recognition and copy together,
// in two passes that each rise through the volume: each resource fork as the image is
// recognised (held since, so that the copy reads it from memory), then each data fork as it is
// copied. (The reads of the image's first bytes by the probes of what the input is, which start
// before any movie, are not the movies'.) The copy's look for a movie atom in a data fork reads
// 16 bytes at each of its top-level atoms, so that the 8 after a plain atom header are read
// twice: those few aside, no byte is read twice.
TEST_P(ImageInVolumeOrder, EachByteOfItsMoviesIsReadOnceInTwoRisingPasses) {
  Load();
  const std::string image = GetParam().argument;
  const std::vector<hfs::VolumeFile> movies = Movies(image);
  ASSERT_EQ(movies.size(), 4u);
  const auto inMovie = [&](uint64_t offset) {
    for (const hfs::VolumeFile& m : movies)
      for (const hfs::Fork* fork : {&m.data, &m.resource})
        for (const hfs::Extent& e : fork->extents)
          if (offset >= e.offset && offset - e.offset < e.length) return true;
    return false;
  };
  std::map<uint64_t, int> times;  // by byte of the image, the reads of it
  int passes = 0;
  uint64_t last = 0;
  {
    platform_test::FaultDisk disk;
    ASSERT_EQ(Run(), 0) << errors_;
    for (const auto& [offset, size] : disk.ReadsOf(image)) {
      if (!inMovie(offset)) continue;
      if (passes == 0 || offset < last) ++passes;
      last = offset;
      for (uint64_t at = offset; at < offset + size; ++at) ++times[at];
    }
  }
  EXPECT_EQ(passes, 2) << "the reads of the movies go back through the volume";
  for (const hfs::VolumeFile& m : movies) {
    SCOPED_TRACE(m.name);
    uint64_t resourceOnce = 0, dataTwice = 0, dataMore = 0;
    for (const hfs::Extent& e : m.resource.extents)
      for (uint64_t at = e.offset; at < e.offset + e.length; ++at)
        resourceOnce += times[at] == 1 ? 1 : 0;
    for (const hfs::Extent& e : m.data.extents) {
      for (uint64_t at = e.offset; at < e.offset + e.length; ++at) {
        dataTwice += times[at] == 2 ? 1 : 0;
        dataMore += times[at] > 2 ? 1 : 0;
      }
    }
    EXPECT_EQ(resourceOnce, m.resource.length) << "bytes of the resource fork not read once";
    EXPECT_LE(dataTwice, 32u) << "bytes of the data fork read twice";
    EXPECT_EQ(dataMore, 0u) << "bytes of the data fork read more than twice";
  }
}

INSTANTIATE_TEST_SUITE_P(OutOfOrder, ImageInVolumeOrder,
                         testing::Values(Shape{"image_out_of_order", "Clips.img"},
                                         Shape{"image_hfs_out_of_order", "Clips.img"}),
                         [](const testing::TestParamInfo<Shape>& info) {
                           return std::string(info.param.folder);
                         });

}  // namespace
