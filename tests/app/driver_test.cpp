#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "../macbinary/macbinary_builder.h"
#include "../platform/temp_tree.h"
#include "driver.h"
#include "recording_rebuild.h"
#include "fault_disk.h"
#include "recording_toolbox.h"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

const std::string kBanner =
    "\n\nKestrune - Converter for Macintosh QuickTime files\n"
    "Flattens two-fork Macintosh movies into one self-contained file.\n";

const std::string kDataFork = std::string("\0\0\0\x08mdat", 8) + "media bytes";
// A resource fork as a MacBinary reader checks it: its header, "resource fork bytes" as its
// data, then a map of the smallest size.
const std::string kResourceFork = [] {
  const std::string data = "resource fork bytes";
  const auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const auto dataLength = static_cast<uint32_t>(data.size());
  return be32(16) + be32(16 + dataLength) + be32(dataLength) + be32(28) + data +
         std::string(28, '\0');
}();

// A MacBinary II file holding kDataFork and kResourceFork.
std::string MacBinaryMovie() {
  macbinary_test::MacBinaryParts parts;
  parts.data.assign(kDataFork.begin(), kDataFork.end());
  parts.resource.assign(kResourceFork.begin(), kResourceFork.end());
  parts.created = parts.modified = 0xB0B0B0B0u;
  const macbinary_test::Bytes file = macbinary_test::BuildMacBinary(parts);
  return std::string(file.begin(), file.end());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path << " is missing";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RunResult {
  std::string out;
  std::string err;
  int exitCode;
};

// The calls every conversion that reaches the toolbox makes, up to the movie.
Calls CallsUpToTheMovie(const std::string& backup, const std::string& output) {
  return {"InitializeQTML(0)",
          "EnterMovies()",
          "c2pstr(" + output + ")",
          "c2pstr(" + backup + ")",
          "FSMakeFSSpec(0, 0, " + backup + ", set)",
          "FSMakeFSSpec(0, 0, " + output + ", set)",
          "OpenMovieFile(" + backup + ", set, 3)",
          "NewMovieFromFile(set, 7, null, null, 1, null)"};
}

Calls SuccessfulCalls(const std::string& backup, const std::string& output) {
  Calls calls = CallsUpToTheMovie(backup, output);
  const Calls rest = {"CloseMovieFile(7)",
                      "FlattenMovie(movie, 1, " + output + ", 0, -2, 0x80000000, null, null)",
                      "GetMoviesError()",
                      "DisposeMovie(movie)",
                      "p2cstr(" + backup + ")",
                      "ExitMovies()",
                      "TerminateQTML()"};
  calls.insert(calls.end(), rest.begin(), rest.end());
  return calls;
}

const Calls kCallsWithoutToolboxWork = {"InitializeQTML(0)", "EnterMovies()", "ExitMovies()",
                                        "TerminateQTML()"};

// Each test runs in a fresh folder of its own, which is the current directory.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    tree_ = std::make_unique<testing_tree::TempTree>();
    folder_ = tree_->Root();
    fs::create_directories(folder_ / "sub");
    fs::create_directories(folder_ / "sub.d");
    fs::current_path(folder_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    tree_.reset();
  }

  RunResult Run(std::vector<std::string> words, const ToolboxScript& script = {}) {
    ResetToolbox(script);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = RunKestrune(static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    RunResult result;
    result.out = ::testing::internal::GetCapturedStdout();
    result.err = ::testing::internal::GetCapturedStderr();
    result.exitCode = code;
    return result;
  }

  // The files in the folder and its subfolder, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(folder_).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;

 private:
  fs::path previous_;
  std::unique_ptr<testing_tree::TempTree> tree_;
};

TEST_F(DriverTest, WithoutAFileNamePrintsTheUsageAndNeverStartsTheToolbox) {
  const RunResult r = Run({"kestrune.exe"});
  EXPECT_EQ(r.out, kBanner +
                       "\nUsage:\n"
                       "kestrune.exe file.mov\n"
                       "The file should have been copied in MacBinary mode.\n"
                       "Or both *.mov (data) and *.qtr (resource) must exist in the same directory.\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(ToolboxCalls().empty());
}

TEST_F(DriverTest, AToolboxThatDoesNotStartEndsTheRunWithoutClosingItDown) {
  const struct {
    OSErr initialize, enter;
  } cases[] = {{-1, noErr}, {noErr, -2}, {-1, -2}};
  WriteFile("clip.mov", kDataFork);
  for (const auto& c : cases) {
    ToolboxScript script;
    script.initializeResult = c.initialize;
    script.enterResult = c.enter;
    script.reason = "no toolbox";
    const RunResult r = Run({"kestrune", "clip.mov"}, script);
    EXPECT_EQ(r.out, kBanner + "Error in the initializationQuickTime should be version 3 or later.");
    EXPECT_EQ(r.err, "kestrune: no toolbox\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ToolboxCalls(), (Calls{"InitializeQTML(0)", "EnterMovies()", "GetMoviesErrorReason()"}));
  }
  EXPECT_EQ(ReadFile("clip.mov"), kDataFork);
}

TEST_F(DriverTest, ConvertsATwoFileMovieAndRemovesTheIntermediateFiles) {
  WriteFile("sub/clip.mov", kDataFork);
  WriteFile("sub/clip.qtr", kResourceFork);
  const RunResult r = Run({"kestrune", "sub/clip.mov", "ignored.mov"});
  EXPECT_EQ(r.out, kBanner + "Handling file sub/clip.mov.");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ToolboxCalls(), SuccessfulCalls("sub/clip.bak", "sub/clip.mov"));
  EXPECT_EQ(ToolboxSaw().dataFork, kDataFork);
  EXPECT_EQ(ToolboxSaw().resourceFork, kResourceFork);
  EXPECT_EQ(Files(), (std::vector<std::string>{"sub/clip.mov"}));
}

// Every name is formed from the argument as typed and lies beside the input.
TEST_F(DriverTest, UnpacksMacBinaryAndFormsEveryNameBesideTheInput) {
  const std::string absolute = (folder_ / "sub" / "abs.bin").string();
  const std::string absoluteBase = absolute.substr(0, absolute.size() - 4);
  const struct {
    std::string argument, backup, output, left;
  } cases[] = {
      {"sub/clip.bin", "sub/clip.bak", "sub/clip.mov", "sub/clip.mov"},
      {"CLIP.BIN", "CLIP.bak", "CLIP.mov", "CLIP.mov"},
      {"clip", "clip.bak", "clip.mov", "clip.mov"},
      {"clip.moov", "clip.moov.bak", "clip.moov.mov", "clip.moov.mov"},
      {"my old clip.mov", "my old clip.bak", "my old clip.mov", "my old clip.mov"},
      {"sub.d/a", "sub.d/a.bak", "sub.d/a.mov", "sub.d/a.mov"},  // a '.' in the folder only
      {absolute, absoluteBase + ".bak", absoluteBase + ".mov", "sub/abs.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    WriteFile(c.argument, MacBinaryMovie());
    const RunResult r = Run({"kestrune", c.argument});
    EXPECT_EQ(r.out, kBanner + "Handling file " + c.argument + ".");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ToolboxCalls(), SuccessfulCalls(c.backup, c.output));
    EXPECT_EQ(ToolboxSaw().dataFork, kDataFork) << "the data fork exactly, cut to its length";
    EXPECT_EQ(ToolboxSaw().resourceFork, kResourceFork);
    EXPECT_EQ(Files(), (std::vector<std::string>{c.left}));
    fs::remove(c.left);
  }
}

// A data fork that starts with a large mdat passes the four classic MacBinary tests; it is
// converted as the data fork it is, and its companion is left alone.
TEST_F(DriverTest, TakesADataForkWithALargeMdatForWhatItIs) {
  std::string dataFork(4096, '\x5A');
  dataFork.replace(0, 8, std::string("\x00\x40\x00\x00mdat", 8));
  WriteFile("clip.mov", dataFork);
  WriteFile("clip.qtr", kResourceFork);
  const RunResult r = Run({"kestrune", "clip.mov"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ToolboxSaw().dataFork, dataFork);
  EXPECT_EQ(ToolboxSaw().resourceFork, kResourceFork);
}

// The finish after the flattened movie is in place: the companion goes before the backup, so that
// a kill or a failed removal at either step leaves the finished movie, and never a backup
// without the companion it was made with.
TEST_F(DriverTest, AnInterruptedFinishKeepsTheMovieAndRemovesTheCompanionFirst) {
  const std::vector<std::string> left[] = {{"clip.bak", "clip.mov", "clip.qtr"},
                                           {"clip.bak", "clip.mov"}};
  for (bool stop : {true, false}) {
    for (int step = 1; step <= 2; ++step) {
      SCOPED_TRACE((stop ? "stopped at removal " : "failed removal ") + std::to_string(step));
      WriteFile("clip.mov", kDataFork);
      WriteFile("clip.qtr", kResourceFork);
      {
        platform_test::FaultDisk disk;
        if (stop) {
          disk.StopAt(platform_test::Step::kRemove, step);
        } else {
          disk.FailAt(platform_test::Step::kRemove, step, platform::Errc::kDenied);
        }
        (void)Run({"kestrune", "clip.mov"});
        EXPECT_EQ(disk.Count(platform_test::Step::kRemove), 2);
      }
      std::vector<std::string> expected = left[step - 1];
      if (!stop && step == 1) expected = {"clip.mov", "clip.qtr"};
      EXPECT_EQ(Files(), expected);
      for (const std::string& name : Files()) fs::remove(name);
    }
  }
}

struct FailureCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> before;  // files and their contents
  std::string argument;
  ToolboxScript script;
  Calls calls;
  std::string reason;  // the line on standard error, without "kestrune: " and the line break
  std::vector<std::pair<std::string, std::string>> after;
};

ToolboxScript NoMovie() {
  ToolboxScript s;
  s.makesMovie = false;
  s.reason = "no movie: clip.qtr not found and the data fork holds no movie atom";
  return s;
}

ToolboxScript FlattenFails() {
  ToolboxScript s;
  s.flattenResult = ioErr;
  s.reason = "clip.mov: disk full";
  return s;
}

Calls NoMovieCalls() {
  Calls calls = CallsUpToTheMovie("clip.bak", "clip.mov");
  calls.insert(calls.end(), {"GetMoviesErrorReason()", "ExitMovies()", "TerminateQTML()"});
  return calls;
}

Calls FlattenFailsCalls() {
  Calls calls = SuccessfulCalls("clip.bak", "clip.mov");
  calls.insert(calls.begin() + 11, "GetMoviesErrorReason()");
  return calls;
}

TEST_F(DriverTest, AFailureKeepsEveryByteAndSaysWhy) {
  const std::string macBinary = MacBinaryMovie();
  const std::string older = "an older backup";
  const std::string longName(252, 'n');
  const FailureCase cases[] = {
      {"missing file", {}, "clip.mov", {}, kCallsWithoutToolboxWork,
       "clip.mov cannot be opened for reading and writing: No such file or directory", {}},
      {"older backup in the way",
       {{"clip.bin", macBinary}, {"clip.bak", older}}, "clip.bin", {}, kCallsWithoutToolboxWork,
       "clip.bak already exists; it may hold the data fork of an earlier run, which can be "
       "renamed back to clip.mov; move it away and try again",
       {{"clip.bin", macBinary}, {"clip.bak", older}}},
      {"companion in the way of a MacBinary input",
       {{"clip.bin", macBinary}, {"clip.qtr", older}}, "clip.bin", {}, kCallsWithoutToolboxWork,
       "clip.qtr already exists; move it away and try again",
       {{"clip.bin", macBinary}, {"clip.qtr", older}}},
      {"input named like the backup", {{"clip.bak", kDataFork}}, "clip.bak", {},
       kCallsWithoutToolboxWork,
       "clip.bak: the conversion uses the extensions .bak and .qtr for its own files; rename the "
       "file and try again",
       {{"clip.bak", kDataFork}}},
      {"name too long once its extension changes", {}, longName, {}, kCallsWithoutToolboxWork,
       "the file name is too long: with its new extension it must fit in 255 characters", {}},
      {"no movie made from a MacBinary input", {{"clip.bin", macBinary}}, "clip.bin", NoMovie(),
       NoMovieCalls(),
       "no movie: clip.qtr not found and the data fork holds no movie atom (the data fork is kept "
       "as clip.bak)",
       {{"clip.bak", kDataFork}, {"clip.qtr", kResourceFork}}},
      {"no movie made from a lone data fork", {{"clip.mov", kDataFork}}, "clip.mov", NoMovie(),
       NoMovieCalls(),
       "no movie: clip.qtr not found and the data fork holds no movie atom (the data fork is kept "
       "as clip.bak)",
       {{"clip.bak", kDataFork}}},
      {"flattening fails", {{"clip.mov", kDataFork}, {"clip.qtr", kResourceFork}}, "clip.mov",
       FlattenFails(), FlattenFailsCalls(),
       "clip.mov: disk full (the data fork is kept as clip.bak)",
       {{"clip.bak", kDataFork}, {"clip.qtr", kResourceFork}}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, bytes] : c.before) WriteFile(name, bytes);
    const RunResult r = Run({"kestrune", c.argument}, c.script);
    EXPECT_EQ(r.out, kBanner + "Handling file " + c.argument + ".Error handling file " +
                         c.argument + ".");
    EXPECT_EQ(r.err, "kestrune: " + c.reason + "\n");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(ToolboxCalls(), c.calls);
    std::vector<std::string> expectedFiles;
    for (const auto& [name, bytes] : c.after) {
      expectedFiles.push_back(name);
      EXPECT_EQ(ReadFile(name), bytes) << name;
    }
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(Files(), expectedFiles);
    for (const std::string& name : Files()) fs::remove(name);
  }
}

TEST_F(DriverTest, ANameThatJustFitsIsConverted) {
  // 255 characters with ".mov" and the flattener's temporary suffix.
  const std::string name(255 - 4 - std::strlen(kFlattenPartialSuffix), 'n');
  WriteFile(name, kDataFork);
  const RunResult r = Run({"kestrune", name});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Files(), (std::vector<std::string>{name + ".mov"}));
}

TEST_F(DriverTest, ANameThatFitsAPathBufferWithItsExtensionIsConvertedWhateverItsTemporaryNames) {
  // 255 characters with ".bak": the temporary names beside it are short names of their own.
  const std::string name(251, 'n');
  WriteFile(name, kDataFork);
  const RunResult r = Run({"kestrune", name});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Files(), (std::vector<std::string>{name + ".mov"}));
}

TEST_F(DriverTest, AVeryLongNameFailsWithoutOverrunningAnything) {
  const RunResult r = Run({"kestrune", std::string(4000, 'x') + ".mov"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(ToolboxCalls(), kCallsWithoutToolboxWork);
}

bool SetReadOnly(const char* name, bool readOnly) {
#ifdef _WIN32
  return SetFileAttributesA(name, readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL) != 0;
#else
  const fs::perms readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  std::error_code error;
  fs::permissions(name, readOnly ? readable : readable | fs::perms::owner_write, error);
  return !error;
#endif
}

TEST_F(DriverTest, AReadOnlyFileIsRefusedBeforeAnythingIsDone) {
  WriteFile("clip.bin", MacBinaryMovie());
  ASSERT_TRUE(SetReadOnly("clip.bin", true));
  if (FILE* probe = std::fopen("clip.bin", "r+b")) {
    std::fclose(probe);
    SetReadOnly("clip.bin", false);
    GTEST_SKIP() << "this account may write to read-only files (root, also under Wine)";
  }
  const RunResult r = Run({"kestrune", "clip.bin"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(ToolboxCalls(), kCallsWithoutToolboxWork);
  EXPECT_NE(r.err.find("clip.bin cannot be opened for reading and writing"), std::string::npos);
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.bin"}));
  SetReadOnly("clip.bin", false);
  EXPECT_EQ(ReadFile("clip.bin"), MacBinaryMovie());
}

TEST_F(DriverTest, RebuildGoesToItsCommandAfterTheBannerWithoutTheToolbox) {
  for (int exitCode : {0, 1, 2}) {
    ResetRebuild(exitCode);
    const RunResult r = Run({"kestrune", "--rebuild", "--fps", "10", "clip.mov"});
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.exitCode, exitCode);
    EXPECT_TRUE(ToolboxCalls().empty());
    EXPECT_EQ(RebuildCalls(), (std::vector<std::vector<std::string>>{
                                  {"kestrune", "--rebuild", "--fps", "10", "clip.mov"}}));
  }
}

}  // namespace
