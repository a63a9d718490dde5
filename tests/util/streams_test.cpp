#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../platform/temp_tree.h"
#include "shown_bytes.h"
#include "util.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A temporary stream holding exactly these bytes (zero bytes included), positioned at start.
File StreamOf(const std::string& bytes, long start = 0) {
  File f(testing_tree::TemporaryStream());
  if (!f) return f;
  std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  std::fseek(f.get(), start, SEEK_SET);
  return f;
}

std::string Contents(FILE* f) {
  std::string out;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
  return out;
}

// ---------------------------------------------------------------------------------------------

struct FindCase {
  std::string stream;
  std::string text;
  long start;     // position the search begins at
  int result;     // distance from start to the match, or -1
  int nextByte;   // what fgetc returns afterwards (EOF when the stream is left at its end)
};

TEST(FindInStream, FindsTheTextAndLeavesTheStreamInFrontOfIt) {
  using namespace std::string_literals;
  const FindCase cases[] = {
      {"xxhELLO", "hello", 0, 2, 'h'},           // the rest is compared ignoring case
      {"xxHELLO", "hello", 0, -1, EOF},          // the first byte is compared exactly
      {"aab", "ab", 0, 1, 'a'},                  // the candidate at 0 fails, the one at 1 matches
      {"ababac", "abac", 0, 2, 'a'},             // overlapping candidates are all tried
      {"xab", "abc", 0, -1, EOF},                // a candidate cut short by the end fails
      {"", "a", 0, -1, EOF},
      {"hello", "hello", 0, 0, 'h'},
      {"hello hello", "hello", 3, 3, 'h'},       // counted from where the search began
      {"a\0ab"s, "ab", 0, 2, 'a'},               // a zero byte in the stream is just a byte
      {"ab\0cd"s, "", 0, 2, 0},                  // an empty text stops at the first zero byte
      {"abcd", "", 0, -1, EOF},
      {"z\xE9T", "\xE9t", 0, 1, 0xE9},           // the first byte taken unsigned on both sides
      {"\xE9\xC9", "\xE9\xE9", 0, -1, EOF},      // only A to Z fold: 0xC9 is not 0xE9
      {"[x{X", "{x", 0, 2, '{'},                 // '[' and '{' are not letters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("stream \"" + Shown(c.stream) + "\" text \"" + Shown(c.text) + "\"");
    File f = StreamOf(c.stream, c.start);
    ASSERT_TRUE(f);
    EXPECT_EQ(FindInStream(f.get(), c.text.c_str()), c.result);
    EXPECT_EQ(std::fgetc(f.get()), c.nextByte);
  }
}

TEST(FindInStream, SearchTextOfAtMost255Characters) {
  const std::string longest(255, 'q');
  File f = StreamOf("ab" + longest + "c");
  ASSERT_TRUE(f);
  EXPECT_EQ(FindInStream(f.get(), longest.c_str()), 2);
  EXPECT_EQ(std::ftell(f.get()), 2);

  // One character more does not fit the scratch array: refused before anything is read.
  const std::string tooLong(256, 'q');
  File g = StreamOf(tooLong, 1);
  ASSERT_TRUE(g);
  EXPECT_EQ(FindInStream(g.get(), tooLong.c_str()), -1);
  EXPECT_EQ(std::ftell(g.get()), 1);
}

TEST(FindInStream, RepeatedSearchesWalkThroughTheMatches) {
  File f = StreamOf("moov..MOOV..mOoV");
  ASSERT_TRUE(f);
  EXPECT_EQ(FindInStream(f.get(), "moov"), 0);
  std::fgetc(f.get());
  // From position 1 the capital M at 6 is passed over (first byte exact); "mOoV" at 12 matches.
  EXPECT_EQ(FindInStream(f.get(), "moov"), 11);
  EXPECT_EQ(std::ftell(f.get()), 12);
}

// ---------------------------------------------------------------------------------------------

struct SkipCase {
  std::string stream;
  int byte;
  int result;
  int nextByte;
};

TEST(SkipToByte, ReadsPastTheByteOrToTheEnd) {
  using namespace std::string_literals;
  const SkipCase cases[] = {
      {"abc\nd", '\n', 3, 'd'},
      {"abc", '\n', -1, EOF},
      {"", 'a', -1, EOF},
      {"\nx", '\n', 0, 'x'},
      {"a\0b"s, 0, 1, 'b'},
      {"x\xE9y", 0xE9, 1, 'y'},
      {"x\xE9y", static_cast<signed char>('\xE9'), -1, EOF},  // a negative value never matches
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("stream \"" + Shown(c.stream) + "\" byte " + std::to_string(c.byte));
    File f = StreamOf(c.stream);
    ASSERT_TRUE(f);
    EXPECT_EQ(SkipToByte(f.get(), c.byte), c.result);
    EXPECT_EQ(std::fgetc(f.get()), c.nextByte);
  }
}

// ---------------------------------------------------------------------------------------------

struct LineCase {
  std::string stream;
  int size;
  std::vector<std::string> lines;  // what successive calls return; then one empty read
};

TEST(ReadLine, ReturnsLinesWithTheirLineEnds) {
  const LineCase cases[] = {
      {"ab\r\ncd", 80, {"ab\r\n", "cd"}},
      {"a\n\nb", 80, {"a\n\n", "b"}},                // two line feeds form one line end
      {"a\n\r\r\nb", 80, {"a\n\r", "\r\n", "b"}},   // any two line-end characters, in pairs
      {"a\r\r\rb", 80, {"a\r\r", "\r", "b"}},
      {"ab\r", 80, {"ab\r"}},                         // a line end just before the end
      {"\n", 80, {"\n"}},
      {"", 80, {}},
      {"ab\r\n", 3, {"ab\r\n"}},                      // size 3, yet four characters at once
      {"ab\r\n", 2, {"ab", "\r\n"}},
      {"abc\r\n", 2, {"ab", "c\r\n"}},                // the line end begins on the last pass
      {"abcdef\n", 3, {"abc", "def", "\n"}},          // a long line in pieces of size
      {"abc", 2, {"ab", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("stream \"" + Shown(c.stream) + "\" size " + std::to_string(c.size));
    File f = StreamOf(c.stream);
    ASSERT_TRUE(f);
    std::vector<std::string> expected = c.lines;
    expected.emplace_back();
    for (const auto& line : expected) {
      // Exactly size + 2 bytes, so that the sanitizer sees any write beyond them.
      std::vector<char> buffer(static_cast<std::size_t>(c.size) + 2, '#');
      const int stored = ReadLine(buffer.data(), c.size, f.get());
      EXPECT_EQ(stored, static_cast<int>(line.size())) << "expected \"" << Shown(line) << "\"";
      EXPECT_EQ(Shown(std::string(buffer.data())), Shown(line));
    }
  }
}

TEST(ReadLine, SizeOfOneOrLessTouchesNeitherBufferNorStream) {
  for (const int size : {1, 0, -1, -100}) {
    SCOPED_TRACE("size " + std::to_string(size));
    File f = StreamOf("ab\n");
    ASSERT_TRUE(f);
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(ReadLine(buffer, size, f.get()), 0);
    EXPECT_EQ(std::string(buffer, 4), "####");
    EXPECT_EQ(std::ftell(f.get()), 0);
    EXPECT_EQ(std::fgetc(f.get()), 'a');
  }
}

// ---------------------------------------------------------------------------------------------

std::string NameRecord(const std::string& storedName) {
  std::string record = "\x5C\xFF";
  record.push_back(static_cast<char>(storedName.size()));
  record += storedName;
  record.resize(256, '\0');
  return record;
}

struct RecordCase {
  const char* what;
  std::string name;
  std::string stored;  // the characters the record holds
};

TEST(WriteNameRecord, WritesA256ByteRecord) {
  const RecordCase cases[] = {
      {"short name", "ABC", "ABC"},
      {"empty name", "", ""},
      {"high bytes kept", "caf\xE9", "caf\xE9"},
      {"252 characters", std::string(252, 'n'), std::string(252, 'n')},
      {"253 characters, no fill", std::string(253, 'n'), std::string(253, 'n')},
      {"254 characters, cut to 253", std::string(253, 'n') + "X", std::string(253, 'n')},
      {"300 characters, cut to 253", std::string(300, 'n'), std::string(253, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    File f(testing_tree::TemporaryStream());
    ASSERT_TRUE(f);
    EXPECT_EQ(WriteNameRecord(f.get(), c.name.c_str()), 1);
    const std::string written = Contents(f.get());
    ASSERT_EQ(written.size(), 256u);
    EXPECT_EQ(written, NameRecord(c.stored));
  }
}

TEST(WriteNameRecord, ExactBytesOfTheNamedRecords) {
  File f(testing_tree::TemporaryStream());
  ASSERT_TRUE(f);
  EXPECT_EQ(WriteNameRecord(f.get(), "ABC"), 1);
  EXPECT_EQ(WriteNameRecord(f.get(), ""), 1);  // records follow one another at the position
  const std::string written = Contents(f.get());
  ASSERT_EQ(written.size(), 512u);
  const std::string abcHead = "\x5C\xFF\x03" "ABC";
  EXPECT_EQ(written.substr(0, 6), abcHead);
  EXPECT_EQ(written.substr(6, 250), std::string(250, '\0'));
  const std::string emptyHead = "\x5C\xFF\x00";
  EXPECT_EQ(written.substr(256, 3), std::string(emptyHead.data(), 3));
  EXPECT_EQ(written.substr(259), std::string(253, '\0'));
}

// Gives streams open only for reading, on which every write fails.
class WriteNameRecordOnReadOnlyStream : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = tree_.Root() / "namerecord.tmp";
    File create(std::fopen(path_.string().c_str(), "wb"));
    ASSERT_TRUE(create);
  }
  File Open() const { return File(std::fopen(path_.string().c_str(), "rb")); }
  testing_tree::TempTree tree_;
  std::filesystem::path path_;
};

TEST_F(WriteNameRecordOnReadOnlyStream, ReportsTheFailedFill) {
  File f = Open();
  ASSERT_TRUE(f);
  EXPECT_EQ(WriteNameRecord(f.get(), "ABC"), 0);
  // With 253 characters there is no fill to write, so the outcome is 1 even here: the writes of
  // the head and the name are not checked.
  File g = Open();
  ASSERT_TRUE(g);
  EXPECT_EQ(WriteNameRecord(g.get(), std::string(253, 'n').c_str()), 1);
}

}  // namespace
