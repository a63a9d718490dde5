/*
 * Checks the string helpers of util.h, mostly with tables whose loops run one helper per case and
 * compare its result and the text it leaves behind. Inputs that a helper walks or edits usually go
 * through Buffer, returned pointers become indexes through IndexIn, and Shown makes control and
 * high bytes readable in failures. The last tests pin the exact bytes and the shared storage of
 * the character sets.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shown_bytes.h"
#include "util.h"

namespace {

using namespace std::string_literals;

// A heap buffer holding exactly the text and its terminator, so that the sanitizer sees any
// access past the terminator.
std::vector<char> Buffer(const std::string& text) {
  // Copying by iterators takes the length from the string, so even an empty text gives a valid
  // one-byte buffer once the terminator is added, and data() can be passed to a helper.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  return buffer;
}

// Index of a pointer into text, -1 for null.
long IndexIn(const char* text, const char* found) { return found ? found - text : -1; }

// ---------------------------------------------------------------------------------------------

struct HexCase {
  std::string src;
  std::string bytes;  // decoded, before the terminator
};

TEST(DecodeHex, DecodesDigitPairsUpToTheTerminator) {
  const HexCase cases[] = {
      {"4a6B", "\x4A\x6B"},
      {"", ""},
      {"00ff", "\x00\xFF"s},            // a decoded zero is stored like any other byte
      {"ABCDEFabcdef", "\xAB\xCD\xEF\xAB\xCD\xEF"},
      {"0123456789", "\x01\x23\x45\x67\x89"},
      {"123", "\x12"},                  // a lone last digit is ignored
      {"7", ""},
      {"zz", "\x00"s},                  // a character that is no digit counts as 0
      {"g1x2", "\x01\x02"},
      {"1 ", "\x10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("source \"" + c.src + "\"");
    const std::vector<char> src = Buffer(c.src);
    // Two bytes beyond the decoded data: one for the terminator and one guard that must stay '#'.
    // For "00ff" the four bytes should end up as 00, FF, 00, '#'.
    std::vector<char> dst(c.bytes.size() + 2, '#');
    DecodeHex(dst.data(), src.data());
    // The length is passed explicitly because decoded data may contain zero bytes; reading up to
    // the first zero would show "00ff" as empty.
    EXPECT_EQ(Shown(std::string(dst.data(), c.bytes.size())), Shown(c.bytes));
    EXPECT_EQ(dst[c.bytes.size()], '\0');
    EXPECT_EQ(dst[c.bytes.size() + 1], '#') << "wrote past the terminator";
  }
}

// ---------------------------------------------------------------------------------------------

struct FindCase {
  std::string text;
  std::string search;
  long first;  // FindNoCase, as an index, -1 for null
  long last;   // FindLastNoCase
};

TEST(FindNoCase, FindsFirstAndLastOccurrencesIgnoringCaseOfAtoZ) {
  // In "Movie.MOV" the two searches for "mov" give 0 and 6. In "xaaa" the text "aa" matches at 1
  // and again at 2, so the last search must not step over a whole match.
  const FindCase cases[] = {
      {"Movie.MOV", "mov", 0, 6},
      {"mov", "mov", 0, -1},         // a match at the first character is never the last one
      {"xaaa", "aa", 1, 2},          // overlapping occurrences count
      {"aXbxcx", "X", 1, 5},
      {"Xab", "x", 0, -1},
      {"abc", "", -1, -1},           // an empty search string is never found
      {"", "", -1, -1},
      {"", "abc", -1, -1},
      {"abc", "abcd", -1, -1},       // no match runs past the text's end
      {"ab", "b", 1, 1},
      {"ab[c", "B{", -1, -1},        // '[' and '{' are not letters
      {"\xE9t\xC9T", "\xC9t", 2, 2}, // Latin-1 letters do not fold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + Shown(c.text) + "\" search \"" + Shown(c.search) + "\"");
    const std::vector<char> text = Buffer(c.text);
    const std::vector<char> search = Buffer(c.search);
    // Both searches run on the same unmodified buffers, and a null result becomes -1, which no
    // real match can produce.
    EXPECT_EQ(IndexIn(text.data(), FindNoCase(text.data(), search.data())), c.first);
    EXPECT_EQ(IndexIn(text.data(), FindLastNoCase(text.data(), search.data())), c.last);
  }
}

// ---------------------------------------------------------------------------------------------

struct EditCase {
  // Used only in the trace text; the function actually called is the pointer next to it, so the
  // two must be kept in step by hand.
  const char* helper;
  int (*edit)(char*);
  std::string input;
  std::string output;
  // The meaning depends on the helper. Trailing trims give the index of the last character kept,
  // -1 if none is left; leading trims give 1 if something was removed, else 0; RemoveSpaces gives
  // the number of spaces removed, 4 for "a  b c ".
  int result;
};

TEST(BlankEditors, TrimAndRemoveOnlyTheirCharacter) {
  // The mixed inputs show that the space and tab variants do not overlap: "ab \t" keeps its space
  // under TrimTrailingSpaces because the tab ends the text, while TrimTrailingTabs drops the tab
  // and stops at the space.
  const EditCase cases[] = {
      {"TrimTrailingSpaces", TrimTrailingSpaces, "ab  ", "ab", 1},
      {"TrimTrailingSpaces", TrimTrailingSpaces, "   ", "", -1},
      {"TrimTrailingSpaces", TrimTrailingSpaces, "", "", -1},
      {"TrimTrailingSpaces", TrimTrailingSpaces, "a b", "a b", 2},
      {"TrimTrailingSpaces", TrimTrailingSpaces, "  a", "  a", 2},
      {"TrimTrailingSpaces", TrimTrailingSpaces, "ab \t", "ab \t", 3},
      {"TrimTrailingTabs", TrimTrailingTabs, "ab \t", "ab ", 2},
      {"TrimTrailingTabs", TrimTrailingTabs, "\t\t", "", -1},
      {"TrimTrailingTabs", TrimTrailingTabs, "ab  ", "ab  ", 3},
      {"TrimLeadingSpaces", TrimLeadingSpaces, "  ab", "ab", 1},
      {"TrimLeadingSpaces", TrimLeadingSpaces, "ab", "ab", 0},
      {"TrimLeadingSpaces", TrimLeadingSpaces, "   ", "", 1},
      {"TrimLeadingSpaces", TrimLeadingSpaces, "", "", 0},
      {"TrimLeadingSpaces", TrimLeadingSpaces, " a b ", "a b ", 1},
      {"TrimLeadingSpaces", TrimLeadingSpaces, "\t ab", "\t ab", 0},
      {"TrimLeadingTabs", TrimLeadingTabs, "\t\tab", "ab", 1},
      {"TrimLeadingTabs", TrimLeadingTabs, "  ab", "  ab", 0},
      {"TrimLeadingTabs", TrimLeadingTabs, "\t \tx", " \tx", 1},
      {"RemoveSpaces", RemoveSpaces, "a  b c ", "abc", 4},
      {"RemoveSpaces", RemoveSpaces, "abc", "abc", 0},
      {"RemoveSpaces", RemoveSpaces, "", "", 0},
      {"RemoveSpaces", RemoveSpaces, "    ", "", 4},
      {"RemoveSpaces", RemoveSpaces, " a\tb c", "a\tbc", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.helper) + " on \"" + Shown(c.input) + "\"");
    std::vector<char> text = Buffer(c.input);
    // The call edits the buffer, so it has to come before the comparison of the text below.
    EXPECT_EQ(c.edit(text.data()), c.result);
    EXPECT_EQ(Shown(text.data()), Shown(c.output));
  }
}

TEST(CutAtLastCR, CutsAtTheLastCarriageReturn) {
  // The returned place is where the carriage return stood, and everything from there on is cut:
  // "ab\r\n" gives index 2 and loses the line feed too. Without a carriage return the text stays
  // as it was.
  const struct {
    std::string input;
    std::string output;
    long cut;  // index of the returned place, -1 for null
  } cases[] = {
      {"a\rb\rc", "a\rb", 3},
      {"ab\r\n", "ab", 2},
      {"\r", "", 0},
      {"ab\nc", "ab\nc", -1},
      {"", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + Shown(c.input) + "\"");
    std::vector<char> text = Buffer(c.input);
    EXPECT_EQ(IndexIn(text.data(), CutAtLastCR(text.data())), c.cut);
    EXPECT_EQ(Shown(text.data()), Shown(c.output));
  }
}

// ---------------------------------------------------------------------------------------------

TEST(TranslateChars, MapsEveryByteThroughTheTable) {
  // Swaps the case of ASCII letters, maps 0xE9 to 'e' and 0xFF to '!'; all else unchanged.
  char table[256];
  // The identity mapping comes first, so that the loop and the two assignments below replace only
  // their own entries. Filling it later would undo them.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<char>(i);
  // Upper and lower case ASCII letters lie 32 apart, 'a' being 97 and 'A' 65, so one pass over the
  // lower case letters sets both directions of the swap.
  for (int i = 'a'; i <= 'z'; ++i) {
    table[i] = static_cast<char>(i - 32);
    table[i - 32] = static_cast<char>(i);
  }
  // These two entries sit in the upper half of the table and are reached only if a source byte is
  // taken as unsigned: 0xE9 must index 233, not -23.
  table[0xE9] = 'e';
  table[0xFF] = '!';

  // Filled with '#' so that the comparison succeeds only if TranslateChars writes its own
  // terminator after the six translated characters.
  char dst[16] = "##############";
  TranslateChars(dst, "Caf\xE9 \xFF", table);
  EXPECT_STREQ(dst, "cAFe !");

  // Source and destination are the same array here, so each character has to be read before its
  // place is overwritten.
  char inPlace[] = "Movie.MOV";
  TranslateChars(inPlace, inPlace, table);
  EXPECT_STREQ(inPlace, "mOVIE.mov");

  // Even an empty source must produce a terminator, otherwise the '#' characters would still be
  // seen.
  char empty[4] = "###";
  TranslateChars(empty, "", table);
  EXPECT_STREQ(empty, "");
}

TEST(FindNthChar, FindsTheNthOccurrence) {
  // Occurrences are counted from 1. The searched value is an int compared by its low 8 bits, so
  // 0xE9 and its negative signed char form find the same byte, unlike in CopyUntilChar below.
  const struct {
    std::string text;
    int c;
    int n;
    long index;  // -1 for null
  } cases[] = {
      {"a,b,c", ',', 1, 1},
      {"a,b,c", ',', 2, 3},
      {"a,b,c", ',', 3, -1},
      {"a,b,c", ',', 0, -1},       // n below 1
      {"a,b,c", ',', -5, -1},
      {",,", ',', 2, 1},
      {"abc", 0, 1, 3},            // the terminator is the zero character's only occurrence
      {"abc", 0, 2, -1},
      {"abc", 0x100, 1, 3},        // low 8 bits are 0
      {"x\xE9y\xE9", static_cast<signed char>('\xE9'), 2, 3},
      {"x\xE9y\xE9", 0xE9, 1, 1},
      {"", 'a', 1, -1},
      {"", 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + Shown(c.text) + "\" c " + std::to_string(c.c) + " n " +
                 std::to_string(c.n));
    const std::vector<char> text = Buffer(c.text);
    EXPECT_EQ(IndexIn(text.data(), FindNthChar(text.data(), c.c, c.n)), c.index);
  }
}

TEST(CopyUntilChar, CopiesUpToTheStopCharacter) {
  // The stop character itself is not copied, and only its first occurrence matters: "a=b=c" gives
  // "a". A stop value of 0 copies the whole text, as does one that does not occur.
  const struct {
    std::string src;
    int stop;
    std::string expected;
  } cases[] = {
      {"key=value", '=', "key"},
      {"key=value", 'z', "key=value"},
      {"key=value", 'k', ""},
      {"a=b=c", '=', "a"},
      {"", '=', ""},
      {"key", 0, "key"},
      {"caf\xE9s", 0xE9, "caf"},
      {"caf\xE9s", static_cast<signed char>('\xE9'), "caf\xE9s"},  // negative never matches
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + Shown(c.src) + "\" stop " + std::to_string(c.stop));
    const std::vector<char> src = Buffer(c.src);
    // Sized for the longest outcome, the whole source plus its terminator, which is reached when
    // the stop character is absent.
    std::vector<char> dst(c.src.size() + 1, '#');
    CopyUntilChar(dst.data(), src.data(), c.stop);
    EXPECT_EQ(Shown(dst.data()), Shown(c.expected));
  }
}

// ---------------------------------------------------------------------------------------------

struct FilterCase {
  const char* helper;
  // The parameters are destination, source and set. The source is not const because the filters
  // remove its leading spaces in place.
  void (*filter)(char*, char*, const char*);
  std::string src;
  std::string set;
  std::string expected;
  std::string srcAfter;  // the source with its leading spaces removed
};

TEST(SetFilters, KeepOrReplaceCharactersOfTheSet) {
  // Leading spaces go before the set is applied, even when the set contains a space: "  x y " with
  // the set " " becomes "x y " and then "x_y_". KeepCharsInSet drops characters outside the set,
  // while ReplaceCharsInSet turns those inside it into '_', so its result is as long as the
  // trimmed source.
  const FilterCase cases[] = {
      {"KeepCharsInSet", KeepCharsInSet, "  a-b.c!", "abc", "ab.c", "a-b.c!"},
      {"KeepCharsInSet", KeepCharsInSet, "x.y", "", ".", "x.y"},  // '.' is always kept
      {"KeepCharsInSet", KeepCharsInSet, " a b", " ab", "a b", "a b"},
      {"KeepCharsInSet", KeepCharsInSet, "   ", "abc", "", ""},
      {"KeepCharsInSet", KeepCharsInSet, "", "abc", "", ""},
      {"ReplaceCharsInSet", ReplaceCharsInSet, " a:b?c", ":?", "a_b_c", "a:b?c"},
      {"ReplaceCharsInSet", ReplaceCharsInSet, "a.b", "", "a.b", "a.b"},
      {"ReplaceCharsInSet", ReplaceCharsInSet, "a.b", ".", "a_b", "a.b"},  // '.' has no standing
      {"ReplaceCharsInSet", ReplaceCharsInSet, "  x y ", " ", "x_y_", "x y "},
      {"ReplaceCharsInSet", ReplaceCharsInSet, "  ", ":", "", ""},
      {"ReplaceCharsInSet", ReplaceCharsInSet, "a\\b|c\xE9", ReservedNameChars, "a_b_c\xE9",
       "a\\b|c\xE9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.helper) + " on \"" + Shown(c.src) + "\" set \"" + Shown(c.set) +
                 "\"");
    std::vector<char> src = Buffer(c.src);
    // Sized from the untrimmed source; neither filter lengthens the text, so this holds the result
    // and its terminator.
    std::vector<char> dst(c.src.size() + 1, '#');
    c.filter(dst.data(), src.data(), c.set.c_str());
    EXPECT_EQ(Shown(dst.data()), Shown(c.expected));
    // Checked in addition to the result, since a caller sees its source changed after the call.
    EXPECT_EQ(Shown(src.data()), Shown(c.srcAfter));
  }
}

TEST(Latin1Case, ConvertsWholeRangesOnly) {
  // Conversion moves a byte by 0x20 within a whole range, letter or not: 0xE9 becomes 0xC9, and
  // 0xF7 becomes 0xD7 although both are arithmetic signs. 0xDF and 0xFF lie outside the ranges and
  // stay unchanged in both directions.
  const struct {
    const char* helper;
    void (*convert)(char*);
    std::string input;
    std::string output;
  } cases[] = {
      {"UpperCaseLatin1", UpperCaseLatin1, "\x61\xE9\xF7\xFF", "\x41\xC9\xD7\xFF"},
      {"UpperCaseLatin1", UpperCaseLatin1, "`az{\xDF\xE0\xFE", "`AZ{\xDF\xC0\xDE"},
      {"UpperCaseLatin1", UpperCaseLatin1, "AZ09\xC9", "AZ09\xC9"},
      {"UpperCaseLatin1", UpperCaseLatin1, "", ""},
      {"LowerCaseLatin1", LowerCaseLatin1, "\x41\xC9\xD7\xDF", "\x61\xE9\xF7\xDF"},
      {"LowerCaseLatin1", LowerCaseLatin1, "@AZ[\xBF\xC0\xDE\xFF", "@az[\xBF\xE0\xFE\xFF"},
      {"LowerCaseLatin1", LowerCaseLatin1, "az09\xE9", "az09\xE9"},
      {"LowerCaseLatin1", LowerCaseLatin1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.helper) + " on \"" + Shown(c.input) + "\"");
    std::vector<char> text = Buffer(c.input);
    c.convert(text.data());
    EXPECT_EQ(Shown(text.data()), Shown(c.output));
  }
}

TEST(CharSetMembership, ComparesTheLowEightBits) {
  const struct {
    int c;
    const char* set;
    // The exact return value, 1 or 0, and not just some nonzero value; the complement check below
    // relies on this.
    int in;
  } cases[] = {
      {'a', "abc", 1},
      {'c', "abc", 1},
      {'d', "abc", 0},
      {'a', "", 0},
      {0, "abc", 0},                 // the zero character is never in a set
      {0x100, "abc", 0},             // nor a value whose low 8 bits are 0
      {0x161, "abc", 1},             // low 8 bits are 'a'
      {0xE9, "x\xE9", 1},
      {static_cast<signed char>('\xE9'), "x\xE9", 1},
      {'A', "abc", 0},               // no case folding
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("c " + std::to_string(c.c) + " set \"" + Shown(c.set) + "\"");
    EXPECT_EQ(IsCharInSet(c.c, c.set), c.in);
    // The two functions must be exact opposites for every case, including the zero character,
    // which is therefore reported as not in the set.
    EXPECT_EQ(IsCharNotInSet(c.c, c.set), 1 - c.in);
  }
}

// ---------------------------------------------------------------------------------------------

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string Range(int first, int last) {
  std::string out;
  // Both ends are included, and the int counter can pass 0xFF, so a range ending at the highest
  // byte would still terminate.
  for (int v = first; v <= last; ++v) out.push_back(static_cast<char>(v));
  return out;
}

TEST(CharacterSets, HoldTheirExactBytes) {
  // Order and repetition are part of the check: 0x2F is expected twice at the start, so dropping
  // the duplicate from the set fails here.
  EXPECT_EQ(Shown(ReservedNameChars),
            Shown(Bytes({0x2F, 0x2F, 0x5C, 0x7C, 0x3A, 0x3C, 0x3E, 0x2A, 0x3F, 0x22, 0x15})));

  const std::string symbols =
      Bytes({0x15, 0x20, 0x2C, 0x2E, 0x3B, 0x2F, 0x22, 0x21, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
             0x29, 0x2D}) +
      Range(0x30, 0x39) + Bytes({0x40}) + Range(0x41, 0x5A) + Bytes({0x5C, 0x5E, 0x5F, 0x60}) +
      Range(0x61, 0x7A) + Bytes({0x7B, 0x7D, 0x7E});
  // Guards the expected list itself before it is used: 16 + 10 + 1 + 26 + 4 + 26 + 3 = 86 bytes.
  ASSERT_EQ(symbols.size(), 86u);
  EXPECT_EQ(Shown(SymbolAndAlnumChars), Shown(symbols));

  EXPECT_EQ(std::strlen(SentencePunctuation), 6u);
  EXPECT_STREQ(SentencePunctuation, ".,;:?!");
  EXPECT_STREQ(HexDigitsUpper, "0123456789ABCDEF");
  EXPECT_STREQ(HexDigitsLower, "0123456789abcdef");
}

TEST(CharacterSets, TailSharesTheStorageOfTheFullSet) {
  // With two char pointers EXPECT_EQ compares addresses, which is what is wanted here; equal text
  // at another place would fail.
  EXPECT_EQ(SymbolAndAlnumTail, SymbolAndAlnumChars + 6);  // the same bytes, not a copy
  // The full set has 86 bytes and the tail skips the first 6, leaving 80. It then begins at the
  // seventh byte, 0x22, the double quote.
  EXPECT_EQ(std::strlen(SymbolAndAlnumTail), 80u);
  EXPECT_EQ(SymbolAndAlnumTail[0], '"');
  EXPECT_EQ(Shown(SymbolAndAlnumTail), Shown(std::string(SymbolAndAlnumChars).substr(6)));
}

}  // namespace
