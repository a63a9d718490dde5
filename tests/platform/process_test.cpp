// Child processes and arguments: what the command line's workers rely on. The test program runs
// itself as the child (with --echo it prints its arguments, its folder and a line on standard
// error, and exits with code 3), so that the arguments go through the system's own command line
// and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"
#include "temp_tree.h"

namespace {

// The path the tests start as their child. main sets it before any test runs; a child started with
// --echo returns before that and never needs it.
std::string self;

// Starts at 2 to pass over the program and --echo. The brackets keep an empty argument or one with
// spaces visible in the output. The exit code 3 is neither the 0 nor the 1 that a run of the tests
// returns, so it shows that this function ran.
int Echo(int argc, char** argv) {
  const std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  for (std::size_t i = 2; i < arguments.size(); ++i) std::printf("[%s]\n", arguments[i].c_str());
  std::printf("in %s\n", platform::CurrentFolder().value_or("?").c_str());
  std::fprintf(stderr, "to standard error\n");
  return 3;
}

// Goes through u8string because string() would give the system's narrow encoding, which on Windows
// need not be UTF-8. The copy is needed since char8_t text does not convert to std::string.
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A path built from char8_t is read as UTF-8 on every system; one built from plain char is not on
// Windows.
std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Applied to both sides of a comparison, so that a temporary folder reached through a link still
// compares equal to the name the child reports.
std::string Canonical(const std::string& path) {
  return Utf8(std::filesystem::weakly_canonical(FromUtf8(path)));
}

TEST(ChildProcessTest, ArgumentsAndFolderReachTheChildAsGiven) {
  testing_tree::TempTree tree;
  const std::vector<std::string> given = {"plain",        "with space",  "tab\there",
                                          "trailing\\",   "two\\\\",     "a\\\"b",
                                          "",             "Клип Ünï.bin", "*.bin"};
  std::vector<std::string> arguments = {self, "--echo"};
  arguments.insert(arguments.end(), given.begin(), given.end());
  platform::Child child;
  ASSERT_TRUE(platform::SpawnCaptured(arguments, Utf8(tree.Root()), &child).ok());
  // Starts outside the list of one child, so that the 0 expected below must have been written by
  // the wait; code likewise starts at a value other than 3.
  std::size_t which = 9;
  int code = 0;
  ASSERT_TRUE(platform::WaitForAnyChild({child}, &which, &code).ok());
  EXPECT_EQ(which, 0u);
  EXPECT_EQ(code, 3);
  std::string out, err;
  ASSERT_TRUE(platform::CollectChild(&child, &out, &err).ok());
  // Windows writes "\n" as "\r\n" on text streams. No given argument holds a "\r", so dropping
  // them all loses nothing.
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
  std::string expected;
  for (const std::string& a : given) expected += "[" + a + "]\n";
  ASSERT_EQ(out.substr(0, expected.size()), expected);
  // What follows the arguments is "in ", the folder and a line end: 3 characters are passed over,
  // and 4 in all are taken off the length. For a folder of 6 characters the rest is 10 long, and
  // 10 - 4 = 6.
  const std::string folder = out.substr(expected.size() + 3, out.size() - expected.size() - 4);
  EXPECT_EQ(Canonical(folder), Canonical(Utf8(tree.Root())));
  EXPECT_EQ(err, "to standard error\n");
}

TEST(ChildProcessTest, EachChildThatEndsIsToldApart) {
  std::vector<platform::Child> running;
  for (int i = 0; i < 4; ++i) {
    platform::Child child;
    ASSERT_TRUE(platform::SpawnCaptured({self, "--echo", std::to_string(i)}, "", &child).ok());
    running.push_back(child);
  }
  // Filled in the order the children end, which may differ from run to run, hence the sort before
  // the comparison.
  std::vector<std::string> seen;
  while (!running.empty()) {
    std::size_t which = 0;
    int code = 0;
    ASSERT_TRUE(platform::WaitForAnyChild(running, &which, &code).ok());
    ASSERT_LT(which, running.size());
    EXPECT_EQ(code, 3);
    std::string out, err;
    ASSERT_TRUE(platform::CollectChild(&running[which], &out, &err).ok());
    seen.push_back(out.substr(0, 3));
    // The index refers to the list as it was passed to the wait, so the child is collected first
    // and then taken out, and the next wait sees only those still uncollected.
    running.erase(running.begin() + static_cast<std::ptrdiff_t>(which));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"[0]", "[1]", "[2]", "[3]"}));
}

// The failure must come from the start itself, not later as a child's exit code.
TEST(ChildProcessTest, AProgramThatIsNotThereIsAFailure) {
  platform::Child child;
  EXPECT_FALSE(platform::SpawnCaptured({self + ".not-there"}, "", &child).ok());
}

TEST(WildcardsTest, ExpandedOnWindowsAndLeftToTheShellElsewhere) {
  testing_tree::TempTree tree;
  for (const char* name : {"b.bin", "a.bin", "a.hqx", "Ünï.bin"})
    std::ofstream(tree.Root() / FromUtf8(name)) << "x";
  const std::string folder = Utf8(tree.Root()) + (platform::PreferredSeparator() == '\\' ? "\\" : "/");
  const std::string pattern = folder + "*.bin";
  const std::string none = folder + "*.none";
  // Outside Windows the pattern comes back as it is, though files that match it exist.
  if (platform::PreferredSeparator() != '\\') {
    EXPECT_EQ(platform::ExpandWildcards(pattern), (std::vector<std::string>{pattern}));
    return;
  }
  // The files were made with b before a, so this also checks that the names come sorted, each with
  // the folder in front.
  EXPECT_EQ(platform::ExpandWildcards(pattern),
            (std::vector<std::string>{folder + "a.bin", folder + "b.bin", folder + "Ünï.bin"}));
  EXPECT_EQ(platform::ExpandWildcards(folder + "?.hqx"), (std::vector<std::string>{folder + "a.hqx"}));
  // A pattern that matches nothing is kept as a plain name instead of vanishing from the list.
  EXPECT_EQ(platform::ExpandWildcards(none), (std::vector<std::string>{none}));
  EXPECT_EQ(platform::ExpandWildcards("plain.bin"), (std::vector<std::string>{"plain.bin"}));
}

}  // namespace

int main(int argc, char** argv) {
  // This must come before the tests are run: a child that went on to them would start children of
  // its own.
  if (argc > 1 && std::string(argv[1]) == "--echo") return Echo(argc, argv);
  self = platform::ProgramPath(argv[0]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// A word the shell takes whole, and back as it was: left plain where nothing in it needs quotes.
TEST(ShellQuotingTest, AWordIsQuotedOnlyWhereTheShellNeedsIt) {
  // Only the column of the system built for is compared. Within single quotes a POSIX shell has no
  // escape, so the apostrophe in "Rainbow's" closes the quotes, stands escaped as \' and opens
  // them again. The empty word needs quotes, or the shell would see no word at all.
  const struct {
    std::string word, posix, windows;
  } cases[] = {
      {"clip.mov", "clip.mov", "clip.mov"},
      {"sub/clip_2+.mov", "sub/clip_2+.mov", "sub/clip_2+.mov"},
      {"C:\\Clips\\a.mov", "C:\\Clips\\a.mov", "C:\\Clips\\a.mov"},
      {"Demo House.mov", "'Demo House.mov'", "\"Demo House.mov\""},
      {"Rainbow's End.mov", "'Rainbow'\\''s End.mov'", "\"Rainbow's End.mov\""},
      {"-n.mov", "'-n.mov'", "\"-n.mov\""},
      {"$HOME;*.mov", "'$HOME;*.mov'", "\"$HOME;*.mov\""},
      {"", "''", "\"\""},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(platform::QuotedForShell(c.word), c.windows) << c.word;
#else
    EXPECT_EQ(platform::QuotedForShell(c.word), c.posix) << c.word;
#endif
  }
}
