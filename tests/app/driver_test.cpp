/*
 * Runs the whole command, RunKestrune, in a temporary folder and checks what a user could see of
 * it: standard output and error, the exit code and the files left behind. The DriverTest fixture
 * gives each test its folder; Run() resets the recording toolbox, calls the command with both
 * streams captured and returns a RunResult, and the test then asks ToolboxCalls(), ToolboxSaw()
 * and Files() what happened. Toolbox calls are compared as whole lists, so a changed order fails
 * as surely as a missing call. A FaultDisk, where a test uses one, must exist before Run() and be
 * asked for its counts before it goes out of scope. Further tests call the option parser, the
 * summary line and the naming of outputs directly.
 */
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

#include "disk.h"
#include "../macbinary/macbinary_builder.h"
#include "../platform/temp_tree.h"
#include "driver.h"
#include "options.h"
#include "summary.h"
#include "recording_rebuild.h"
#include "fault_disk.h"
#include "recording_toolbox.h"
#include "run.h"
#include "resource_fork_builder.h"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// Standard output is compared whole in many tests, so a change of wording here must match the
// program to the byte. The banner comes before conversions, help and mistakes, but not under -q,
// --json or --version, whose expected texts leave it out.
const std::string kBanner =
    "\n\nKestrune - Converter for Macintosh QuickTime files\n"
    "Flattens two-fork Macintosh movies into one self-contained file.\n";

// The last places a reason lists: the data fork's own resource fork, as this system's file
// systems keep it.
std::string OwnForkPlaces(const std::string& name) {
#ifdef _WIN32
  // On NTFS a colon after the file name leads to a named stream of that same file, so this place
  // is part of the file and not a neighbour of it.
  return name + ":AFP_Resource";
#else
  // The file is named once and its three attributes follow as alternatives. The two literals join
  // into one string, so the comma and space at the end of the first are part of the expected
  // reason.
  return name + "'s extended attribute user.com.apple.ResourceFork, "
                "user.org.netatalk.ResourceFork, com.apple.ResourceFork";
#endif
}

// The length 8 must be given: the text begins with a zero byte, and without a length the string
// would end there and be empty. The size field also says 8, which is the header alone, so "media
// bytes" lies after the mdat atom and not inside it.
const std::string kDataFork = std::string("\0\0\0\x08mdat", 8) + "media bytes";
// A resource fork holding a 'moov' resource, which is what the pipeline looks for: the stand-in
// toolbox makes its movie of any bytes.
const std::string kResourceFork = [] {
  // The resource's content is only the five letters of "movie". Tests that compare
  // ToolboxSaw().resourceFork therefore compare the built fork as a whole, not a playable movie.
  const std::vector<uint8_t> fork = movie_test::BuildResourceFork(
      {{movie::FourCC("moov"), 128, {'m', 'o', 'v', 'i', 'e'}, std::nullopt}});
  return std::string(fork.begin(), fork.end());
}();

// A MacBinary II file holding kDataFork and kResourceFork.
std::string MacBinaryMovie() {
  macbinary_test::MacBinaryParts parts;
  parts.data.assign(kDataFork.begin(), kDataFork.end());
  parts.resource.assign(kResourceFork.begin(), kResourceFork.end());
  // Fixed times make each call return the same bytes. Tests rely on that when they build the file
  // a second time to check that the one on disk is unchanged.
  parts.created = parts.modified = 0xB0B0B0B0u;
  const macbinary_test::Bytes file = macbinary_test::BuildMacBinary(parts);
  return std::string(file.begin(), file.end());
}

using testing_tree::WriteFile;

std::string ReadFile(const std::string& path) {
  auto bytes = testing_tree::ReadFileIfThere<std::string>(path);
  // A missing file is a non-fatal failure and reads as empty, so the test goes on and can still
  // report what else differs. The path is in the message because callers often read several files
  // in a loop.
  EXPECT_TRUE(bytes) << path << " is missing";
  return bytes.value_or("");
}

struct RunResult {
  std::string out;
  std::string err;
  // The tests expect 0 when nothing failed, 1 when the command line is wrong or the toolbox does
  // not start, and 2 when an input could not be converted, even if others were.
  int exitCode;
};

// The calls every conversion that reaches the toolbox makes, up to the movie.
Calls CallsUpToTheMovie(const std::string& backup, const std::string& output) {
  // The backup is the file opened and the output the file written, because the data fork is moved
  // aside before the toolbox sees it. The output's name is converted to a Pascal string first, yet
  // its file spec is made second; the lists are compared in order, so both orders matter. The 7
  // given to NewMovieFromFile is the open file that CloseMovieFile(7) later closes.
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
  // The source file is closed as soon as the movie exists, before flattening. GetMoviesError
  // follows FlattenMovie directly because it reports on the latest toolbox call, and the movie is
  // disposed of only after that. ExitMovies and TerminateQTML undo the two starting calls in
  // reverse order.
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

// Expected where an input is refused or only described: the toolbox is started before the input is
// looked at, so it must also be shut down, but nothing in between may reach it.
const Calls kCallsWithoutToolboxWork = {"InitializeQTML(0)", "EnterMovies()", "ExitMovies()",
                                        "TerminateQTML()"};

// Each test runs in a fresh folder of its own, which is the current directory.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old directory must be noted before the change below. Tests and the command use relative
    // names such as "clip.mov", and these mean the fresh folder only while it is the current
    // directory.
    previous_ = fs::current_path();
    tree_ = std::make_unique<testing_tree::TempTree>();
    folder_ = tree_->Root();
    fs::create_directories(folder_ / "sub");
    // The dot in this folder's name lets a test check that an extension is looked for in the file
    // name alone and not in the whole path.
    fs::create_directories(folder_ / "sub.d");
    fs::current_path(folder_);
  }
  void TearDown() override {
    // Leave the folder before its tree object goes: Windows does not delete a directory that is a
    // process's current one.
    fs::current_path(previous_);
    tree_.reset();
  }

  // The words are taken by value because the command wants writable char pointers. They point into
  // these strings, so the vector must stay unchanged until RunKestrune returns.
  RunResult Run(std::vector<std::string> words, const ToolboxScript& script = {}) {
    // Resetting here starts the record of calls anew, so after each Run() ToolboxCalls() tells of
    // that run alone. Tests that loop over cases or run the command twice depend on it.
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
    // The iterator does not enter linked directories, so a link to a parent folder cannot send it
    // round in circles. Empty folders are not listed either, and a link whose target is gone is
    // not a regular file and drops out.
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      // generic_string() writes '/' on every system, so expected lists can say "sub/clip.mov"
      // everywhere. The names are relative to the current directory too, which is why tests can
      // pass them straight to fs::remove to empty the folder between cases.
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
  // The usage shows the program's name as it was called, so the ".exe" given here must come back
  // in the expected text.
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
  // The failure may come from either starting call or from both. EnterMovies is expected even when
  // InitializeQTML has already failed, and the reason is asked for once, so the list of calls is
  // the same for the three cases.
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
  // The file was there and convertible in name, so its unchanged bytes show that the run ended
  // before touching any input.
  EXPECT_EQ(ReadFile("clip.mov"), kDataFork);
}

TEST_F(DriverTest, ConvertsATwoFileMovieAndRemovesTheIntermediateFiles) {
  WriteFile("sub/clip.mov", kDataFork);
  WriteFile("sub/clip.qtr", kResourceFork);
  const RunResult r = Run({"kestrune", "sub/clip.mov"});
  // A single input leaves its line open and gets no summary. With several inputs each block ends
  // its line, so the same words are followed by a line break there.
  EXPECT_EQ(r.out, kBanner + "Handling file sub/clip.mov.");
  // The companion is named as it was found, in the system's separator.
  const std::string sep(1, platform::PreferredSeparator());
  // "sub/clip.mov" keeps the slash as typed while the companion's path was put together by the
  // program. On Windows the two therefore use different separators within one line.
  EXPECT_EQ(r.err, "kestrune: wrote sub/clip.mov; removed sub" + sep + "clip.qtr\n");
  EXPECT_EQ(r.exitCode, 0);
  // The data fork was moved from clip.mov to clip.bak, which frees its name for the output. The
  // bytes recorded below are then read from the backup and from the .qtr file beside it.
  EXPECT_EQ(ToolboxCalls(), SuccessfulCalls("sub/clip.bak", "sub/clip.mov"));
  EXPECT_EQ(ToolboxSaw().dataFork, kDataFork);
  EXPECT_EQ(ToolboxSaw().resourceFork, kResourceFork);
  EXPECT_EQ(Files(), (std::vector<std::string>{"sub/clip.mov"}));
}

// A MacBinary file is flattened straight from its forks where they lie in it, never unpacked
// beside itself; the output's name is formed from the argument as typed and lies beside the
// input, which goes once the movie is written (in one rename where the output takes its name).
TEST_F(DriverTest, FlattensMacBinaryFromItsForksAndWritesTheOutputBesideTheInput) {
  // Cutting four characters removes ".bin". The absolute path is both argument and expected
  // output, while the file left is listed relative to the folder, hence its separate entry in the
  // table.
  const std::string absolute = (folder_ / "sub" / "abs.bin").string();
  const std::string absoluteBase = absolute.substr(0, absolute.size() - 4);
  const struct {
    std::string argument, shown, output, left;
  } cases[] = {
      {"sub/clip.bin", "clip.bin", "sub/clip.mov", "sub/clip.mov"},
      {"CLIP.BIN", "CLIP.BIN", "CLIP.mov", "CLIP.mov"},
      {"clip", "clip", "clip.mov", "clip.mov"},
      {"clip.moov", "clip.moov", "clip.moov.mov", "clip.moov.mov"},
      {"my old clip.mov", "my old clip.mov", "my old clip.mov", "my old clip.mov"},
      {"sub.d/a", "a", "sub.d/a.mov", "sub.d/a.mov"},  // a '.' in the folder only
      {absolute, "abs.bin", absoluteBase + ".mov", "sub/abs.mov"},
  };
  // The table shows how a name is formed: ".bin" is replaced in either case of letters, a name
  // without an extension gains ".mov", "clip.moov" is not cut but becomes "clip.moov.mov", and a
  // name already ending in ".mov" stays. In that last case input and output are one name, and
  // still exactly one file may be left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    WriteFile(c.argument, MacBinaryMovie());
    const RunResult r = Run({"kestrune", c.argument});
    EXPECT_EQ(r.out, kBanner + "Handling file " + c.argument + ".");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ToolboxCalls(),
              (Calls{"InitializeQTML(0)", "EnterMovies()",
                     "FlattenMovieForks(" + c.shown + ", " + c.output + ")", "ExitMovies()",
                     "TerminateQTML()"}));
    EXPECT_EQ(ToolboxSaw().dataFork, kDataFork) << "the data fork exactly, cut to its length";
    EXPECT_EQ(ToolboxSaw().resourceFork, kResourceFork);
    EXPECT_EQ(Files(), (std::vector<std::string>{c.left}));
    // The output must go before the next case: several cases write to clip.mov, which would
    // otherwise be an unrelated file in the way.
    fs::remove(c.left);
  }
}

// A data fork that starts with a large mdat passes the four classic MacBinary tests; it is
// converted as the data fork it is, and its companion is left alone.
TEST_F(DriverTest, TakesADataForkWithALargeMdatForWhatItIs) {
  std::string dataFork(4096, '\x5A');
  // The size field reads 0x00400000, or 4,194,304 bytes, though the file has only 4,096. The zero
  // first byte is the reason for giving the length 8 here as well.
  dataFork.replace(0, 8, std::string("\x00\x40\x00\x00mdat", 8));
  WriteFile("clip.mov", dataFork);
  WriteFile("clip.qtr", kResourceFork);
  const RunResult r = Run({"kestrune", "clip.mov"});
  EXPECT_EQ(r.exitCode, 0);
  // The whole 4,096 bytes must arrive. Had the file been taken for MacBinary, a header would have
  // been cut off and the fork would start later and be shorter.
  EXPECT_EQ(ToolboxSaw().dataFork, dataFork);
  EXPECT_EQ(ToolboxSaw().resourceFork, kResourceFork);
}

// The finish after the flattened movie is in place: the companion goes before the backup, so that
// a kill or a failed removal at either step leaves the finished movie, and never a backup
// without the companion it was made with.
TEST_F(DriverTest, AnInterruptedFinishKeepsTheMovieAndRemovesTheCompanionFirst) {
  // The entry at step - 1 is what remains when that removal does not happen and nothing is removed
  // after it. At step 1 all three files are still there; at step 2 the companion has gone and only
  // the backup remains to be removed.
  const std::vector<std::string> left[] = {{"clip.bak", "clip.mov", "clip.qtr"},
                                           {"clip.bak", "clip.mov"}};
  for (bool stop : {true, false}) {
    for (int step = 1; step <= 2; ++step) {
      SCOPED_TRACE((stop ? "stopped at removal " : "failed removal ") + std::to_string(step));
      WriteFile("clip.mov", kDataFork);
      WriteFile("clip.qtr", kResourceFork);
      {
        // The double lives in a block of its own so that its fault has ended before the folder is
        // listed and emptied for the next round.
        platform_test::FaultDisk disk;
        if (stop) {
          disk.StopAt(platform_test::Step::kRemove, step);
        } else {
          disk.FailAt(platform_test::Step::kRemove, step, platform::Errc::kDenied);
        }
        (void)Run({"kestrune", "clip.mov"});
        // Two removals are counted even when the first one is the stop or the failure, so the
        // attempt on the backup is made in each of the four rounds.
        EXPECT_EQ(disk.Count(platform_test::Step::kRemove), 2);
      }
      std::vector<std::string> expected = left[step - 1];
      // After a removal that merely fails, the run carries on: the companion stays, but the backup
      // is still removed. A stop at the same step leaves both, and at step 2 a stop and a failure
      // leave the same files.
      if (!stop && step == 1) expected = {"clip.mov", "clip.qtr"};
      EXPECT_EQ(Files(), expected);
      for (const std::string& name : Files()) fs::remove(name);
    }
  }
}

struct FailureCase {
  const char* what;
  // The pairs are written before the run. `after` must name every file expected to remain, since
  // it is compared with the full listing as well as byte by byte.
  std::vector<std::pair<std::string, std::string>> before;  // files and their contents
  std::string argument;
  ToolboxScript script;
  Calls calls;
  std::string reason;  // the line on standard error, without "kestrune: " and the line break
  std::vector<std::pair<std::string, std::string>> after;
};

// The reason is plain scripted text that the program must pass on unchanged. It says clip.qtr was
// not found even in cases where that file was written, so it tells nothing about the folder.
ToolboxScript NoMovie() {
  ToolboxScript s;
  s.makesMovie = false;
  s.reason = "no movie: clip.qtr not found and the data fork holds no movie atom";
  return s;
}

// The error comes from the flattening itself, so up to FlattenMovie the run makes the same calls
// as a successful one.
ToolboxScript FlattenFails() {
  ToolboxScript s;
  s.flattenResult = ioErr;
  s.reason = "clip.mov: disk full";
  return s;
}

// The toolbox failing without a reason of its own: the conversion's reason names the file.
ToolboxScript Unexplained(ToolboxScript s) {
  // The toolbox still fails, but its answer to GetMoviesErrorReason is empty. The calls stay the
  // same and only the wording of the final reason changes.
  s.reason.clear();
  return s;
}

Calls NoMovieCalls() {
  Calls calls = CallsUpToTheMovie("clip.bak", "clip.mov");
  // Without a movie there is nothing to flatten or dispose of, so the list goes from
  // NewMovieFromFile to the question for a reason and then to the shutdown.
  calls.insert(calls.end(), {"GetMoviesErrorReason()", "ExitMovies()", "TerminateQTML()"});
  return calls;
}

Calls FlattenFailsCalls() {
  Calls calls = SuccessfulCalls("clip.bak", "clip.mov");
  // Eight calls lead up to the movie, then come CloseMovieFile, FlattenMovie and GetMoviesError at
  // positions 8, 9 and 10. Inserting at 11 puts the question for a reason right after the error
  // was noticed and before DisposeMovie. A call added earlier in either list moves this position.
  calls.insert(calls.begin() + 11, "GetMoviesErrorReason()");
  return calls;
}

TEST_F(DriverTest, AFailureKeepsEveryByteAndSaysWhy) {
  const std::string macBinary = MacBinaryMovie();
  const std::string older = "an older backup";
  // With ".mov" added this makes 252 + 4 = 256 bytes, one more than a file name may have. The name
  // is refused before the file is looked for, so none is written.
  const std::string longName(252, 'n');
  std::string cyrillicName;
  // Each letter takes two bytes, so 143 of them make 286, and the four of the extension bring the
  // name to 290.
  for (int i = 0; i < 143; ++i) cyrillicName += "\xd0\xba";  // Cyrillic ka in UTF-8
  cyrillicName += ".mov";
  // The ending of a reason tells how far the run had come. "is as it was" belongs to inputs that
  // were never renamed; "kept as clip.bak" belongs to a two-file movie whose data fork had been
  // moved aside and is deliberately not moved back. An older backup is refused early for the same
  // reason: the move would destroy it.
  const FailureCase cases[] = {
      {"missing file", {}, "clip.mov", {}, kCallsWithoutToolboxWork,
       "clip.mov: not found", {}},
      {"older backup in the way",
       {{"clip.mov", kDataFork}, {"clip.qtr", kResourceFork}, {"clip.bak", older}}, "clip.mov",
       {}, kCallsWithoutToolboxWork,
       "clip.bak already exists; it may hold the data fork of an earlier run, which can be "
       "renamed back to clip.mov; move it away and try again",
       {{"clip.mov", kDataFork}, {"clip.qtr", kResourceFork}, {"clip.bak", older}}},
      {"unrelated output in the way of a MacBinary input",
       {{"clip.bin", macBinary}, {"clip.mov", older}}, "clip.bin", {}, kCallsWithoutToolboxWork,
       "clip.mov already exists and is not the file converted; move it away and try again "
       "(clip.bin is as it was)",
       {{"clip.bin", macBinary}, {"clip.mov", older}}},
      {"input named like the backup", {{"clip.bak", kDataFork}, {"clip.qtr", kResourceFork}},
       "clip.bak", {}, kCallsWithoutToolboxWork,
       "clip.bak: the conversion uses the extensions .bak and .qtr for its own files; rename the "
       "file and try again",
       {{"clip.bak", kDataFork}, {"clip.qtr", kResourceFork}}},
      {"name too long once its extension changes", {}, longName, {}, kCallsWithoutToolboxWork,
       "the file name is too long: with its new extension it must fit in 255 bytes; this name "
       "has 256", {}},
      // 147 characters, two bytes of UTF-8 each but the extension's: the limit is in bytes.
      {"name of fewer characters but more bytes", {}, cyrillicName, {}, kCallsWithoutToolboxWork,
       "the file name is too long: with its new extension it must fit in 255 bytes; this name "
       "has 290", {}},
      {"no movie made from a MacBinary input", {{"clip.bin", macBinary}}, "clip.bin", NoMovie(),
       {"InitializeQTML(0)", "EnterMovies()", "FlattenMovieForks(clip.bin, clip.mov)",
        "GetMoviesErrorReason()", "ExitMovies()", "TerminateQTML()"},
       "no movie: clip.qtr not found and the data fork holds no movie atom (clip.bin is as it "
       "was)",
       {{"clip.bin", macBinary}}},
      {"no movie in two files", {{"clip.mov", kDataFork}, {"clip.qtr", kResourceFork}},
       "clip.mov", NoMovie(), NoMovieCalls(),
       "no movie: clip.qtr not found and the data fork holds no movie atom (the data fork is kept "
       "as clip.bak)",
       {{"clip.bak", kDataFork}, {"clip.qtr", kResourceFork}}},
      // Nothing is renamed before it is known to hold a movie.
      {"a lone data fork without a movie", {{"clip.mov", kDataFork}}, "clip.mov", {},
       kCallsWithoutToolboxWork,
       "no movie: no resource fork found beside clip.mov (looked for clip.qtr, ._clip.mov, "
       "__MACOSX/.../._clip.mov, .AppleDouble/clip.mov, .rsrc/clip.mov, clip.mov.rsrc, clip.rsrc, " +
           OwnForkPlaces("clip.mov") + ") and the data fork holds no movie atom (clip.mov is as it was)",
       {{"clip.mov", kDataFork}}},
      {"flattening fails", {{"clip.mov", kDataFork}, {"clip.qtr", kResourceFork}}, "clip.mov",
       FlattenFails(), FlattenFailsCalls(),
       "clip.mov: disk full (the data fork is kept as clip.bak)",
       {{"clip.bak", kDataFork}, {"clip.qtr", kResourceFork}}},
      {"no movie in two files, and no reason",
       {{"clip.mov", kDataFork}, {"clip.qtr", kResourceFork}}, "clip.mov", Unexplained(NoMovie()),
       NoMovieCalls(),
       "clip.bak: no movie could be made (the data fork is kept as clip.bak)",
       {{"clip.bak", kDataFork}, {"clip.qtr", kResourceFork}}},
      {"flattening fails, and no reason", {{"clip.mov", kDataFork}, {"clip.qtr", kResourceFork}},
       "clip.mov", Unexplained(FlattenFails()), FlattenFailsCalls(),
       "clip.mov: the flattened movie could not be written (the data fork is kept as clip.bak)",
       {{"clip.bak", kDataFork}, {"clip.qtr", kResourceFork}}},
      {"flattening a MacBinary input fails, and no reason", {{"clip.bin", macBinary}}, "clip.bin",
       Unexplained(FlattenFails()),
       {"InitializeQTML(0)", "EnterMovies()", "FlattenMovieForks(clip.bin, clip.mov)",
        "GetMoviesErrorReason()", "ExitMovies()", "TerminateQTML()"},
       "clip.mov: the movie could not be written (clip.bin is as it was)",
       {{"clip.bin", macBinary}}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, bytes] : c.before) WriteFile(name, bytes);
    const RunResult r = Run({"kestrune", c.argument}, c.script);
    // One input, so no line break separates the two messages. Standard output only says that the
    // file failed; the reason goes to standard error.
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
    // Each case starts from an empty folder. A leftover clip.bak or clip.mov would make the next
    // case fail for the wrong reason.
    for (const std::string& name : Files()) fs::remove(name);
  }
}

TEST_F(DriverTest, ANameThatJustFitsIsConverted) {
  // 255 characters with ".mov" and the flattener's temporary suffix.
  const std::string name(255 - 4 - std::strlen(kFlattenPartialSuffix), 'n');
  WriteFile(name, kDataFork);
  WriteFile(name + ".qtr", kResourceFork);
  const RunResult r = Run({"kestrune", name});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Files(), (std::vector<std::string>{name + ".mov"}));
}

TEST_F(DriverTest, ANameThatFitsAPathBufferWithItsExtensionIsConvertedWhateverItsTemporaryNames) {
  // 255 characters with ".bak": the temporary names beside it are short names of their own.
  const std::string name(251, 'n');
  WriteFile(name, kDataFork);
  WriteFile(name + ".qtr", kResourceFork);
  const RunResult r = Run({"kestrune", name});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Files(), (std::vector<std::string>{name + ".mov"}));
}

TEST_F(DriverTest, AVeryLongNameFailsWithoutOverrunningAnything) {
  // 4,004 characters are far more than a file system takes in one name. The run must refuse it as
  // an ordinary failed input and still shut the toolbox down.
  const RunResult r = Run({"kestrune", std::string(4000, 'x') + ".mov"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(ToolboxCalls(), kCallsWithoutToolboxWork);
}

bool SetReadOnly(const char* name, bool readOnly) {
#ifdef _WIN32
  // FILE_ATTRIBUTE_NORMAL clears the other attributes of the file too, which is fine for files a
  // test has just made.
  return SetFileAttributesA(name, readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL) != 0;
#else
  const fs::perms readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  std::error_code error;
  // The permissions are replaced, not added to: 0444 when read-only, 0644 otherwise. The
  // error_code form does not throw on a failed change, so the caller learns of it from the result.
  fs::permissions(name, readOnly ? readable : readable | fs::perms::owner_write, error);
  return !error;
#endif
}

// An input is only read to be recognised and flattened: a read-only MacBinary file converts, and
// the file double sees that it is never opened for writing.
TEST_F(DriverTest, AReadOnlyInputIsOnlyRead) {
  WriteFile("clip.bin", MacBinaryMovie());
  ASSERT_TRUE(SetReadOnly("clip.bin", true));
  platform_test::FaultDisk disk;
  // The file's own permissions are not proof enough: on Unix systems root may write to a read-only
  // file. The double refuses such an opening for any user and counts the attempts.
  disk.FailOpenForWriting("clip.bin");
  const RunResult r = Run({"kestrune", "clip.bin"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // At least one opening must have been seen under this name. Otherwise the zero below could
  // merely mean that the double was watching the wrong name.
  EXPECT_GT(disk.Opens("clip.bin"), 0);
  EXPECT_EQ(disk.OpensForWriting("clip.bin"), 0);
  EXPECT_EQ(ReadFile("clip.mov"), kDataFork + kResourceFork);
  // The result is ignored because a converted input is normally gone by now. If it is still there,
  // it must be writable again, as Windows does not delete read-only files.
  SetReadOnly("clip.bin", false);
}

TEST_F(DriverTest, RebuildGoesToItsCommandAfterTheBannerWithoutTheToolbox) {
  // The rebuild command's exit code must come back unchanged, so each of the three values is
  // tried. The command also receives the full list of words, the program's name and --rebuild
  // included.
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


// -- The command line -------------------------------------------------------------------------

namespace cli {

TEST_F(DriverTest, HelpAndVersionTellAndNeverStartTheToolbox) {
  for (const char* word : {"-h", "--help", "/?"}) {
    SCOPED_TRACE(word);
    // A file is named as well, and no such file exists: help must win over converting, without any
    // complaint about the input.
    const RunResult r = Run({"kestrune", word, "clip.mov"});
    EXPECT_EQ(r.exitCode, 0);
    // rfind with position 0 can match only at the very start, so this asks whether the output
    // begins with the text.
    EXPECT_EQ(r.out.rfind(kBanner + "\nUsage:\nkestrune [options]", 0), 0u) << r.out;
    // The entry "--  " has two spaces after it so that it finds the line about the bare double
    // dash and not the beginning of some long option.
    for (const char* told : {"-h, --help", "--version", "-j, --jobs N", "-q, --quiet", "--json", "--  ",
                             "-o, --output DIR", "--keep", "clip.bak", "-n, --dry-run",
                             "MacBinary", "BinHex", "AppleSingle", "clip.qtr", "._clip.mov",
                             "__MACOSX", ".AppleDouble", ".rsrc", "disk image", "--rebuild",
                             "Exit codes"}) {
      EXPECT_NE(r.out.find(told), std::string::npos) << told;
    }
    // Every line of the tables, as the README and the manual page are held to them.
    for (const ContainerSpec& c : ContainerTable())
      EXPECT_NE(r.out.find(std::string("\n  ") + c.name + " "), std::string::npos) << c.name;
    // An option without a short name is looked up by its long one. The line break and two spaces
    // before it tie the match to the start of a table row, so a mention in running text does not
    // count.
    for (const OptionSpec& o : OptionTable())
      EXPECT_NE(r.out.find(std::string("\n  ") + (o.shortName ? o.shortName : o.longName)),
                std::string::npos) << o.longName;
    for (const RebuildOptionSpec& o : RebuildOptionTable())
      EXPECT_NE(r.out.find(std::string("[") + o.name), std::string::npos) << o.name;
    EXPECT_TRUE(ToolboxCalls().empty());
  }
  const RunResult r = Run({"kestrune", "--version"});
  EXPECT_EQ(r.out.rfind("kestrune ", 0), 0u);
  // The output must be longer than the fixed words and the line break alone, which means that some
  // version text stands between them without tying the test to a particular one.
  EXPECT_GT(r.out.size(), std::strlen("kestrune \n"));
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(ToolboxCalls().empty());
}

TEST_F(DriverTest, PlainMistakesSayWhatIsWrongAndExitOne) {
  // The rows cover values given as a separate word, joined to the short option and after '='. The
  // message repeats the option as it was typed, "-j" or "--jobs", and both sides of the range 1 to
  // 64 are tried with 0 and 65.
  const struct {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"kestrune", ""}, "an empty argument names no file"},
      {{"kestrune", "clip.mov", ""}, "an empty argument names no file"},
      {{"kestrune", "--bogus", "clip.mov"}, "unknown option --bogus (try --help)"},
      {{"kestrune", "-x"}, "unknown option -x (try --help)"},
      {{"kestrune", "clip.mov", "-j"}, "-j needs a value (-j N)"},
      {{"kestrune", "--jobs"}, "--jobs needs a value (--jobs N)"},
      {{"kestrune", "-j", "0", "clip.mov"}, "-j needs a number from 1 to 64, not \"0\""},
      {{"kestrune", "-j65", "clip.mov"}, "-j needs a number from 1 to 64, not \"65\""},
      {{"kestrune", "--jobs=four", "clip.mov"}, "--jobs needs a number from 1 to 64, not \"four\""},
      {{"kestrune", "--json=yes", "clip.mov"}, "--json takes no value"},
      {{"kestrune", "clip.mov", "-o"}, "-o needs a value (-o DIR)"},
      {{"kestrune", "--output=", "clip.mov"}, "--output needs a folder, not an empty name"},
      {{"kestrune", "--keep=no", "clip.mov"}, "--keep takes no value"},
  };
  WriteFile("clip.mov", kDataFork);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult r = Run(c.words);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "kestrune: " + c.message + "\n");
    EXPECT_EQ(r.out, kBanner) << "one line, and no help";
    EXPECT_TRUE(ToolboxCalls().empty());
  }
  // Several rows name the valid clip.mov beside the mistake. It is still unconverted, so the whole
  // line is checked before any file is touched.
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.mov"}));
}

TEST_F(DriverTest, TwoDashesEndTheOptionsSoAFileMayBeCalledLikeOne) {
  // The file is named like an option that would otherwise print the help. Its output shows that
  // "--help" has no extension to replace and simply gains ".mov".
  WriteFile("--help", MacBinaryMovie());
  const RunResult r = Run({"kestrune", "--", "--help"});
  EXPECT_EQ(r.out, kBanner + "Handling file --help.");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"--help.mov"}));
}

// Several inputs: each converted in turn, each block ending its line, one summary after them.
TEST_F(DriverTest, SeveralInputsAreEachConvertedAndCountedInOneSummary) {
  // Quiet or not, the reason for a failure goes to standard error in the same words. -q takes away
  // the banner and the "Handling file" lines, but not the error lines or the summary.
  const std::string missing =
      "kestrune: missing.mov: not found\n";
  const struct {
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {{}, kBanner + "Handling file a.bin.\nHandling file missing.mov.Error handling file "
                     "missing.mov.\nHandling file sub/b.mov.\n2 movies written, 1 failed\n"},
      {{"-q"}, "Error handling file missing.mov.\n2 movies written, 1 failed\n"},
      {{"--quiet", "-j", "1"}, "Error handling file missing.mov.\n2 movies written, 1 failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "plain" : c.options[0]);
    WriteFile("a.bin", MacBinaryMovie());
    WriteFile("sub/b.mov", kDataFork);
    WriteFile("sub/b.qtr", kResourceFork);
    std::vector<std::string> words = {"kestrune"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    words.insert(words.end(), {"a.bin", "missing.mov", "sub/b.mov"});
    const RunResult r = Run(words);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, missing);
    // Two movies were written, yet one failure is enough for exit code 2. The failing input stands
    // in the middle to show that the ones after it are still converted.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(Files(), (std::vector<std::string>{"a.mov", "sub/b.mov"}));
    for (const std::string& name : Files()) fs::remove(name);
  }
}

// A folder: every file listed before anything is written; companions, sidecars, backups beside
// their movies and the tool's own files are no inputs; links are not followed; a second run
// converts nothing more.
TEST_F(DriverTest, AFolderIsWalkedAndASecondRunConvertsNothingMore) {
  // Flat here means that the file starts with a moov atom of its own. Such a file needs no
  // conversion and is left alone.
  const std::string flat = std::string("\0\0\0\x08moov", 8) + "a flat movie";
  fs::create_directories("clips/deep");
  fs::create_directories("clips/__MACOSX");
  WriteFile("clips/a.bin", MacBinaryMovie());
  WriteFile("clips/._a.bin", kResourceFork);
  WriteFile("clips/__MACOSX/._gone.mov", kResourceFork);
  WriteFile("clips/deep/b.mov", kDataFork);
  WriteFile("clips/deep/b.qtr", kResourceFork);
  WriteFile("clips/flat.mov", flat);
  WriteFile("clips/notes.txt", "just words");
  WriteFile("clips/old.mov", flat);
  WriteFile("clips/old.bak", kDataFork);
  // Media with no movie anywhere, as the walk's recognition tells them.
  const std::string orphan = std::string("\0\0\0\x13mdat", 8) + "media bytes";
  WriteFile("clips/orphan.mov", orphan);
  WriteFile("clips/x.mov.kestrune-partial", "half a movie");
  // Only files looked at as inputs are counted. The two "._" sidecars, b.qtr, old.bak and the
  // partial file appear in no number of the summary, neither as failed nor as left alone.
  long leftAlone = 3;  // flat.mov, notes.txt, old.mov
#ifndef _WIN32
  fs::create_symlink("a.bin", "clips/link.bin");
  // This link leads back to the folder above. A walk that followed it would meet "clips" again
  // inside itself.
  fs::create_directory_symlink("..", "clips/up");
  // The two links are counted as left alone, so the first run expects 5 here and 3 on Windows,
  // where they are not made.
  leftAlone += 2;
#endif
  const std::string sep(1, platform::PreferredSeparator());
  // The orphan is named with the way to rebuild it.
  const std::string orphanReason =
      "kestrune: clips" + sep + "orphan.mov: no movie: the data fork holds media, but no movie "
      "atom, and no resource fork lies beside it; ";
  const RunResult first = Run({"kestrune", "clips"});
  // Paths found by the walk are joined with the system's separator, unlike typed ones. The orphan
  // gets no "Handling file" line because its lack of a movie is known before its conversion would
  // begin.
  EXPECT_EQ(first.out, kBanner + "Handling file clips" + sep + "a.bin.\nHandling file clips" + sep +
                           "deep" + sep + "b.mov.\nError handling file clips" + sep +
                           "orphan.mov.\n2 movies written, 1 failed, " +
                           std::to_string(leftAlone) + " left alone\n");
  EXPECT_EQ(first.err.rfind(orphanReason, 0), 0u) << first.err;
  EXPECT_NE(first.err.find("; to rebuild it: kestrune --rebuild "), std::string::npos) << first.err;
  EXPECT_EQ(first.exitCode, 2);
  std::vector<std::string> after = Files();
  EXPECT_NE(std::find(after.begin(), after.end(), "clips/a.mov"), after.end());
  EXPECT_EQ(std::find(after.begin(), after.end(), "clips/deep/b.qtr"), after.end());
  EXPECT_EQ(ReadFile("clips/orphan.mov"), orphan) << "an orphan is only named";

  const RunResult second = Run({"kestrune", "-q", "clips"});
  EXPECT_EQ(second.out, "Error handling file clips" + sep + "orphan.mov.\n0 movies written, 1 failed, " +
                            std::to_string(leftAlone + 2) + " left alone\n");
  EXPECT_EQ(second.exitCode, 2);
  EXPECT_EQ(Files(), after);
}

// The summary of a run and the one of a disk image are one grammar: the image's reads as it did.
TEST(SummaryLineTest, OneGrammarForARunAndADiskImage) {
  // The number of movies written is given even when it is 0, while other counts appear only when
  // they are not. One movie takes the singular. The words "nothing left to do" appear where
  // nothing was written, nothing failed and no folder is named; with a folder, as in the row for
  // "d", they are left out.
  const struct {
    Tally tally;
    std::string folder, line;
  } cases[] = {
      {{12, 0, 1, 0}, "Quick Clips", "12 movies written to Quick Clips/, 1 failed"},
      {{0, 2, 0, 0}, "d", "0 movies written to d/, 2 already there"},
      {{1, 0, 0, 0}, "", "1 movie written"},
      {{3, 0, 1, 2}, "", "3 movies written, 1 failed, 2 left alone"},
      {{0, 3, 0, 2}, "", "0 movies written, 3 already there, 2 left alone; nothing left to do"},
      {{0, 0, 1, 0}, "", "0 movies written, 1 failed"},
      // A container not opened is no failure: the run has nothing left to do.
      {{1, 0, 0, 0, 0, 1}, "Disc", "1 movie written to Disc/, 1 not opened"},
      {{0, 1, 0, 0, 0, 2}, "", "0 movies written, 1 already there, 2 not opened; nothing left "
                               "to do"},
  };
  for (const auto& c : cases) EXPECT_EQ(SummaryLine(c.tally, c.folder), c.line);
}

// Every way of giving an option's value, and names that only look like options.
TEST(ParseCommandLineTest, ReadsEachFormOfTheOptions) {
  // The members with default values let a row stop as soon as the rest is ordinary. Rows that set
  // a later member, such as the encoding, must spell out those before it.
  const struct {
    std::vector<std::string> words;
    int jobs;
    bool quiet, json;
    std::vector<std::string> inputs;
    std::string output = "";
    bool keep = false, dryRun = false;
    std::optional<movie::MacEncoding> encoding = std::nullopt;
  } cases[] = {
      {{"-j", "4", "a"}, 4, false, false, {"a"}},
      {{"-j4", "a", "b"}, 4, false, false, {"a", "b"}},
      {{"--jobs=64", "a"}, 64, false, false, {"a"}},
      {{"--jobs", "2", "-q", "--json", "a"}, 2, true, true, {"a"}},
      {{"a", "--quiet", "b"}, 1, true, false, {"a", "b"}},
      {{"--", "-q", "--json", "-"}, 1, false, false, {"-q", "--json", "-"}},
      {{"-", "a"}, 1, false, false, {"-", "a"}},
      {{"-o", "out dir", "a"}, 1, false, false, {"a"}, "out dir"},
      {{"-oout", "--keep", "a"}, 1, false, false, {"a"}, "out", true},
      {{"--output=-n", "-n", "a"}, 1, false, false, {"a"}, "-n", false, true},
      {{"--dry-run", "--output", "o", "--", "-o"}, 1, false, false, {"-o"}, "o", false, true},
      {{"--encoding", "MacJapanese", "a"}, 1, false, false, {"a"}, "", false, false,
       movie::MacEncoding::kJapanese},
      {{"--encoding=maccyrillic", "a"}, 1, false, false, {"a"}, "", false, false,
       movie::MacEncoding::kCyrillic},
  };
  // The rows settle some unclear cases: a lone "-" is a file name, after "--" even "-q" is one,
  // and "--output=-n" takes "-n" as the folder and not as an option. Names of encodings are
  // matched without regard to case, and without -j the number of jobs is 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    const CommandLine line = ParseCommandLine(c.words);
    EXPECT_EQ(line.action, CommandLine::Action::kConvert);
    EXPECT_EQ(line.jobs, c.jobs);
    EXPECT_EQ(line.quiet, c.quiet);
    EXPECT_EQ(line.json, c.json);
    EXPECT_EQ(line.inputs, c.inputs);
    EXPECT_EQ(line.outputFolder, c.output);
    EXPECT_EQ(line.keep, c.keep);
    EXPECT_EQ(line.dryRun, c.dryRun);
    EXPECT_EQ(line.encoding, c.encoding);
  }
}

// -o DIR: every shape flattened from its forks where they lie into DIR, the tree below a folder
// argument mirrored; nothing of the input opened for writing, renamed or removed.
TEST_F(DriverTest, AnOutputFolderTakesEveryOutputAndLeavesTheInputsAsTheyWere) {
  // The folder is typed as "out" but the toolbox receives an absolute path, so the expected calls
  // need the full name.
  const std::string out = (folder_ / "out").string();
  const std::string sep(1, platform::PreferredSeparator());
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> inputs;  // files and their contents
    std::vector<std::string> words;
    std::vector<std::string> readOnly;  // the inputs as the conversion opens them
    Calls flattened;                     // the toolbox's calls between start and stop
    std::vector<std::string> outputs;    // below the folder
  } cases[] = {
      {"a MacBinary file typed",
       {{"sub/clip.bin", MacBinaryMovie()}},
       {"-o", "out", "sub/clip.bin"},
       {"sub/clip.bin"},
       {"FlattenMovieForks(clip.bin, " + out + sep + "clip.mov)"},
       {"out/clip.mov"}},
      {"a data fork and its companion, no backup made",
       {{"sub/pair.mov", kDataFork}, {"sub/pair.qtr", kResourceFork}},
       {"--output=out", "sub/pair.mov"},
       {"sub/pair.mov", "sub/pair.qtr"},
       {"FlattenMovieForks(pair.mov, " + out + sep + "pair.mov)"},
       {"out/pair.mov"}},
      {"a folder, its tree mirrored",
       {{"clips/a.bin", MacBinaryMovie()}, {"clips/deep/b.mov", kDataFork},
        {"clips/deep/b.qtr", kResourceFork}},
       {"-oout", "clips"},
       {"a.bin", "b.mov", "b.qtr"},
       {"FlattenMovieForks(a.bin, " + out + sep + "a.mov)",
        "FlattenMovieForks(b.mov, " + out + sep + "deep" + sep + "b.mov)"},
       {"out/a.mov", "out/deep/b.mov"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories("clips/deep");
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : c.inputs) {
      WriteFile(name, bytes);
      expected.push_back(name);
    }
    platform_test::FaultDisk disk;
    // The names must be those the conversion itself uses: a path for a typed file, the bare name
    // for one found by the walk. With a name that matches no opening, the count of 0 checked below
    // would prove nothing.
    for (const std::string& name : c.readOnly) disk.FailOpenForWriting(name);
    std::vector<std::string> words = {"kestrune", "-q"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const RunResult r = Run(words);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Calls calls = {"InitializeQTML(0)", "EnterMovies()"};
    calls.insert(calls.end(), c.flattened.begin(), c.flattened.end());
    calls.insert(calls.end(), {"ExitMovies()", "TerminateQTML()"});
    // The calls in the folder case show the tree below "clips" repeated directly under "out", so
    // b.mov goes to out/deep and not to out/clips/deep.
    EXPECT_EQ(ToolboxCalls(), calls);
    EXPECT_EQ(ToolboxSaw().dataFork, kDataFork);
    EXPECT_EQ(ToolboxSaw().resourceFork, kResourceFork) << "the companion read where it lies";
    for (const std::string& name : c.readOnly) EXPECT_EQ(disk.OpensForWriting(name), 0) << name;
    // These counts cover the outputs as well as the inputs: under -o the run makes its movies
    // without any rename or removal through the disk.
    EXPECT_EQ(disk.Count(platform_test::Step::kRename), 0);
    EXPECT_EQ(disk.Count(platform_test::Step::kRemove), 0);
    for (const auto& [name, bytes] : c.inputs) EXPECT_EQ(ReadFile(name), bytes) << name;
    for (const std::string& output : c.outputs) {
      EXPECT_EQ(ReadFile(output), kDataFork + kResourceFork) << output;
      expected.push_back(output);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(), expected);
    // Whole folders are removed, not just files, so that each case shows the command creating
    // "out" and what lies below it. "sub" is put back because the fixture promises it.
    fs::remove_all("out");
    fs::remove_all("clips");
    fs::remove_all("sub");
    fs::create_directories("sub");
  }
}

// Under -o nothing is replaced: a file in the way is kept and named, and the folders below DIR
// are made one at a time, never through a link or over a file.
TEST_F(DriverTest, AnOutputFolderReplacesNothingAndFollowsNoLink) {
  fs::create_directories("out/sub");
  fs::create_directories("elsewhere");
  WriteFile("clip.bin", MacBinaryMovie());
  WriteFile("out/clip.mov", "an older movie");
  // The existing clip.mov fails this one input with exit code 2. Giving a file as the folder, as
  // the next run does, is a mistake in the command line and ends with 1 before any conversion.
  const RunResult inTheWay = Run({"kestrune", "-o", "out", "clip.bin"});
  EXPECT_EQ(inTheWay.exitCode, 2);
  EXPECT_NE(inTheWay.err.find("clip.mov already exists and is not the file converted"),
            std::string::npos) << inTheWay.err;
  EXPECT_EQ(ReadFile("out/clip.mov"), "an older movie");
  EXPECT_EQ(ReadFile("clip.bin"), MacBinaryMovie());
  const RunResult onAFile = Run({"kestrune", "-o", "clip.bin", "clip.bin"});
  EXPECT_EQ(onAFile.exitCode, 1);
  EXPECT_EQ(onAFile.err, "kestrune: clip.bin: not a folder\n");
  EXPECT_EQ(ReadFile("clip.bin"), MacBinaryMovie());

  fs::create_directories("clips/deep");
  fs::create_directories("clips/flat");
  WriteFile("clips/deep/a.bin", MacBinaryMovie());
  WriteFile("clips/flat/b.bin", MacBinaryMovie());
  WriteFile("out/flat", "a file where a folder would go");
#ifndef _WIN32
  // If the link were followed, a.mov would appear in "elsewhere", which is checked to be empty
  // below. Windows normally asks for a special right to create links, so a plain file takes the
  // place there.
  fs::create_directory_symlink(folder_ / "elsewhere", "out/deep");
#else
  WriteFile("out/deep", "a file where a folder would go");
#endif
  const RunResult r = Run({"kestrune", "-o", "out", "clips"});
  EXPECT_EQ(r.exitCode, 2);
#ifndef _WIN32
  EXPECT_NE(r.err.find("deep: the folder cannot be made or entered (is a link"), std::string::npos) << r.err;
#endif
  // Both inputs fail for reasons of their own in one run, so the trouble with "deep" must not keep
  // "flat" from being tried and reported.
  EXPECT_NE(r.err.find("flat: the folder cannot be made or entered (is there and is no folder"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty("elsewhere"));
  EXPECT_EQ(ReadFile("out/flat"), "a file where a folder would go");
  EXPECT_EQ(ReadFile("clips/deep/a.bin"), MacBinaryMovie());
}

// --keep: written beside the input as ever, nothing of the input removed; a two-file input's
// data fork stays as its backup, a MacBinary file named like its output is kept beside it.
TEST_F(DriverTest, KeepWritesBesideTheInputAndRemovesNothing) {
  const std::string macBinary = MacBinaryMovie();
  // The second row needs a new name because input and output would both be clip.mov and the input
  // may not be replaced, so the movie becomes "clip 2.mov". In the two-file rows the data fork
  // gives way instead and stays as clip.bak.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;
    std::string argument;
    std::vector<std::pair<std::string, std::string>> after;
  } cases[] = {
      {"MacBinary", {{"clip.bin", macBinary}}, "clip.bin",
       {{"clip.bin", macBinary}, {"clip.mov", kDataFork + kResourceFork}}},
      {"MacBinary named like its output", {{"clip.mov", macBinary}}, "clip.mov",
       {{"clip.mov", macBinary}, {"clip 2.mov", kDataFork + kResourceFork}}},
      {"data fork and companion", {{"clip.mov", kDataFork}, {"clip.qtr", kResourceFork}},
       "clip.mov",
       {{"clip.bak", kDataFork}, {"clip.qtr", kResourceFork},
        {"clip.mov", kDataFork + kResourceFork}}},
      {"data fork and macOS sidecar", {{"clip.mov", kDataFork}, {"._clip.mov", kResourceFork}},
       "clip.mov",
       {{"clip.bak", kDataFork}, {"._clip.mov", kResourceFork},
        {"clip.mov", kDataFork + kResourceFork}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, bytes] : c.before) WriteFile(name, bytes);
    const RunResult r = Run({"kestrune", "--keep", c.argument});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : c.after) {
      EXPECT_EQ(ReadFile(name), bytes) << name;
      expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(), expected);
    for (const std::string& name : Files()) fs::remove(name);
  }
}

// --dry-run: what each input is and would become, and not a byte written, renamed or removed.
TEST_F(DriverTest, ADryRunTellsWhatWouldBeDoneAndWritesNothing) {
  WriteFile("clip.bin", MacBinaryMovie());
  WriteFile("sub/pair.mov", kDataFork);
  WriteFile("sub/pair.qtr", kResourceFork);
  WriteFile("notes.txt", "words");
  const std::vector<std::string> before = Files();
  platform_test::FaultDisk disk;
  // Any attempt to write to an input would fail and be counted, so a dry run that started real
  // work would show up even if it later restored the file.
  for (const std::string& name : before) disk.FailOpenForWriting(name);
  const std::string sep(1, platform::PreferredSeparator());
  const RunResult r = Run({"kestrune", "-n", "clip.bin", "sub/pair.mov", "notes.txt"});
  // The backup is announced twice, first as made and then as removed, because a real run does
  // both. The track and the length cannot come from the test's files, whose 'moov' resource is
  // just the word "movie".
  EXPECT_EQ(r.out, kBanner +
                       "clip.bin:\n"
                       "  MacBinary: 1 track (video 'smc '), 2.00 s\n"
                       "  would write clip.mov\n"
                       "  would remove clip.bin\n"
                       "sub/pair.mov:\n"
                       "  data fork, resource fork in sub" + sep + "pair.qtr: 1 track (video 'smc '), "
                       "2.00 s\n"
                       "  would move sub/pair.mov aside as sub/pair.bak and write sub/pair.mov\n"
                       "  would remove sub/pair.bak, sub" + sep + "pair.qtr\n"
                       "notes.txt:\n"
                       "  no movie: no resource fork found beside notes.txt (looked for notes.qtr, "
                       "._notes.txt, __MACOSX/.../._notes.txt, .AppleDouble/notes.txt, "
                       ".rsrc/notes.txt, notes.txt.rsrc, notes.rsrc, " + OwnForkPlaces("notes.txt") +
                       ") and the data fork holds no movie atom\n"
                       "  nothing would be done\n"
                       "nothing written (a dry run), 1 failed\n");
  // What the run would fail on, the dry run fails on, with the run's exit code.
  EXPECT_EQ(r.exitCode, 2) << r.err;
  // A dry run still starts the toolbox and shuts it down, but asks it for no conversion.
  EXPECT_EQ(ToolboxCalls(), kCallsWithoutToolboxWork);
  for (const std::string& name : before) EXPECT_EQ(disk.OpensForWriting(name), 0) << name;
  EXPECT_EQ(disk.Count(platform_test::Step::kCreate), 0);
  EXPECT_EQ(disk.Count(platform_test::Step::kRename), 0);
  EXPECT_EQ(disk.Count(platform_test::Step::kRemove), 0);
  EXPECT_EQ(Files(), before);

  // With --keep and -o the same inputs would lose nothing, and the folder is not made.
  const RunResult kept = Run({"kestrune", "-q", "--dry-run", "--keep", "-o", "out", "clip.bin"});
  // Under -q only the closing line is left, and with no failure it carries no count.
  EXPECT_EQ(kept.out, "nothing written (a dry run)\n");
  const RunResult into = Run({"kestrune", "-n", "-o", "out", "clip.bin", "sub/pair.mov"});
  EXPECT_NE(into.out.find("  would write out" + sep + "clip.mov\n  would remove nothing\n"),
            std::string::npos) << into.out;
  EXPECT_NE(into.out.find("  would write out" + sep + "pair.mov\n  would remove nothing\n"),
            std::string::npos) << into.out;
  // Three runs have named "out" or planned files in it by then, or would have; the folder is made
  // only by a run that writes.
  EXPECT_FALSE(fs::exists("out"));
  EXPECT_EQ(Files(), before);
}

#ifndef _WIN32
// --json: one object per input; names with quotes, control characters and bytes that are no
// UTF-8 still make valid JSON.
TEST_F(DriverTest, JsonGivesOneValidObjectPerInputWhateverTheNames) {
  WriteFile("ok.bin", MacBinaryMovie());
  // One input succeeds and three do not exist, so both forms of the object are seen. Under --json
  // neither banner nor summary is printed, since either would break the rule of one object to a
  // line.
  const RunResult r = Run({"kestrune", "--json", "ok.bin", "q\"uote.mov", "ctl\x01.mov", "bad\xff.mov"});
  EXPECT_EQ(r.exitCode, 2);
  const std::string expected =
      "{\"input\":\"ok.bin\",\"shape\":\"MacBinary\",\"output\":\"ok.mov\",\"tracks\":1,"
      "\"duration\":2.0,\"codecs\":[\"smc \"],\"frame_size\":\"64x48\",\"result\":\"written\",\"reason\":null,\"reason_kind\":null,\"files_removed\":[\"ok.bin\"],\"files_kept\":[]}\n"
      "{\"input\":\"q\\\"uote.mov\",\"shape\":\"not a movie\",\"output\":null,\"tracks\":null,"
      "\"duration\":null,\"codecs\":[],\"frame_size\":null,\"result\":\"failed\",\"reason\":\"q\\\"uote.mov: not found\",\"reason_kind\":\"not found\",\"files_removed\":[],\"files_kept\":[]}\n"
      "{\"input\":\"ctl\\u0001.mov\",\"shape\":\"not a movie\",\"output\":null,\"tracks\":null,"
      "\"duration\":null,\"codecs\":[],\"frame_size\":null,\"result\":\"failed\",\"reason\":\"ctl\\u0001.mov: not found\",\"reason_kind\":\"not found\",\"files_removed\":[],\"files_kept\":[]}\n"
      "{\"input\":\"bad\xEF\xBF\xBD.mov\",\"shape\":\"not a movie\",\"output\":null,\"tracks\":null,"
      "\"duration\":null,\"codecs\":[],\"frame_size\":null,\"result\":\"failed\",\"reason\":\"bad\xEF\xBF\xBD.mov: not found\",\"reason_kind\":\"not found\",\"files_removed\":[],\"files_kept\":[]}\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(Files(), (std::vector<std::string>{"ok.mov"}));
}
#endif

}  // namespace cli

// Two inputs of one run whose outputs would take one name: the one whose own name it is keeps
// it, the others get the first numbered names no input takes, decided before any is converted.
TEST(RunNames, InputsWhoseOutputsClashGetNamesOfTheirOwn) {
  testing_tree::TempTree tree;
  // Locals end in reverse order, so this guard must be declared after the tree. Swapped, the tree
  // would go first, while its folder was still the current directory.
  const testing_tree::CurrentDirectoryGuard back;
  fs::current_path(tree.Root());
  fs::create_directories("x");
  fs::create_directories("y");
  struct Input {
    const char* path;
    InputKind kind;
    const char* expected;  // the name given, "" for its own
  };
  struct Case {
    const char* name;
    bool intoFolder;  // -o
    std::vector<Input> inputs;
  };
  // Names are compared without regard to case: after a.mov and "a 2.mov" are taken, A.as can have
  // neither "A.mov" nor "A 2.mov" and gets "A 3.mov". In the row about b, "b 2.mov" belongs to "b
  // 2.bin" by itself, so b.hqx passes it by although that input comes later in the list.
  const Case cases[] = {
      {"a pair keeps its own name against a MacBinary file", false,
       {{"clip.bin", InputKind::kMacBinary, "clip 2.mov"}, {"clip.mov", InputKind::kTwoFile, ""}}},
      {"in either order", false,
       {{"clip.mov", InputKind::kTwoFile, ""}, {"clip.bin", InputKind::kMacBinary, "clip 2.mov"}}},
      {"the first keeps it where none is its own", false,
       {{"a.hqx", InputKind::kKeptWrapper, ""}, {"a.bin", InputKind::kMacBinary, "a 2.mov"},
        {"A.as", InputKind::kKeptWrapper, "A 3.mov"}}},
      {"a numbered name another input takes by itself is passed by", false,
       {{"b.bin", InputKind::kMacBinary, ""}, {"b.hqx", InputKind::kKeptWrapper, "b 3.mov"},
        {"b 2.bin", InputKind::kMacBinary, ""}}},
      {"an image and a file left alone take no name", false,
       {{"c.img", InputKind::kDiskImage, ""}, {"c.txt", InputKind::kOther, ""},
        {"c.bin", InputKind::kMacBinary, ""}}},
      {"other folders, other names", false,
       {{"x/d.bin", InputKind::kMacBinary, ""}, {"y/d.bin", InputKind::kMacBinary, ""}}},
      {"one folder under -o", true,
       {{"x/d.bin", InputKind::kMacBinary, ""}, {"y/d.bin", InputKind::kMacBinary, "d 2.mov"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Work> inputs;
    for (const Input& input : c.inputs) {
      // The content does not matter because the kind is set by hand below. Files of earlier cases
      // stay in the tree, so a new row should use names of its own or the same files again.
      WriteFile(input.path, "bytes");
      Work work;
      work.shown = input.path;
      work.folder = platform::DirectoryName(input.path);
      work.name = platform::BaseName(input.path);
      work.kind = input.kind;
      work.found = true;
      inputs.push_back(work);
    }
    RunFlags flags;
    flags.several = true;
    // With one root for the outputs, x/d.bin and y/d.bin both lead to d.mov there. Without it each
    // stays in its own folder and the same two names do not clash.
    if (c.intoFolder) flags.outputRoot = (tree.Root() / "out").string();
    AssignOutputNames(&inputs, flags);
    for (std::size_t i = 0; i < inputs.size(); ++i)
      EXPECT_EQ(inputs[i].outputName, c.inputs[i].expected) << c.inputs[i].path;
  }
}

// Disk images of one base name whose movies go in one folder each leave the folders the others
// take, by their order, to them: two workers at once never share one.
TEST(RunNames, ImagesOfOneBaseNameLeaveEachOthersFolders) {
  testing_tree::TempTree tree;
  const testing_tree::CurrentDirectoryGuard back;
  fs::current_path(tree.Root());
  std::vector<Work> inputs;
  for (const char* name : {"Disk.img", "Disk.toast", "disk.dsk", "Other.img", "Disk.bin"}) {
    WriteFile(name, "bytes");
    Work work;
    work.shown = work.name = name;
    // Disk.bin shares the base name but is no image, so it must neither claim a folder nor be
    // given a list of those to avoid.
    work.kind = std::string(name) == "Disk.bin" ? InputKind::kMacBinary : InputKind::kDiskImage;
    work.found = true;
    inputs.push_back(work);
  }
  RunFlags flags;
  flags.several = true;
  AssignOutputNames(&inputs, flags);
  using Names = std::vector<std::string>;
  // By order the three images take "Disk", "Disk 2" and "Disk 3", with "disk.dsk" counted among
  // them despite its small letter. Each list holds the two folders that belong to the others and
  // never the image's own, so the first avoids 2 and 3 and the second avoids "Disk" and 3.
  EXPECT_EQ(inputs[0].claimedFolders, (Names{"Disk 2", "Disk 3"}));
  EXPECT_EQ(inputs[1].claimedFolders, (Names{"Disk", "Disk 3"}));
  EXPECT_EQ(inputs[2].claimedFolders, (Names{"Disk", "Disk 2"}));
  EXPECT_EQ(inputs[3].claimedFolders, Names{});
  EXPECT_EQ(inputs[4].claimedFolders, Names{});
}

// A file named twice in one run (typed twice, or typed and found in a folder typed too) is
// converted and counted once.
TEST(RunNames, AFileNamedTwiceIsOneInput) {
  testing_tree::TempTree tree;
  const testing_tree::CurrentDirectoryGuard back;
  fs::current_path(tree.Root());
  WriteFile("a.bin", "bytes");
  WriteFile("b.bin", "bytes");
  std::vector<Work> inputs;
  // "./a.bin" is a different spelling of the same file, so comparing the typed names would not be
  // enough to find the repetition.
  for (const char* name : {"a.bin", "./a.bin", "b.bin", "missing.bin", "missing.bin"}) {
    Work work;
    work.shown = name;
    work.name = name;
    inputs.push_back(work);
  }
  // The first spelling is the one kept, and the order of the remaining inputs does not change.
  DropRepeatedInputs(&inputs);
  std::vector<std::string> kept;
  for (const Work& work : inputs) kept.push_back(work.shown);
  // A name that leads to no file is kept as often as typed: each says it is missing.
  EXPECT_EQ(kept, (std::vector<std::string>{"a.bin", "b.bin", "missing.bin", "missing.bin"}));
}

}  // namespace
