// The help is printed from the tables of options.h; the README and the manual page must name
// every option and every container of those tables, and no option, nor file of the tool's own,
// that the code does not have.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archives.h"
#include "disk.h"
#include "movies.h"
#include "options.h"
#include "pipeline.h"

namespace {

std::optional<std::string> SourceText(const std::string& relative) {
  const char* source = std::getenv("KESTRUNE_SOURCE_DIR");
  if (source == nullptr || *source == '\0') return std::nullopt;
  std::ifstream in(std::filesystem::path(source) / relative, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Every run of white space as one space.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

// The manual page as its reader reads it: comments dropped, the names of requests (".TP",
// ".BR") and their quotes gone, escapes undone, lines joined.
std::string ManualText(const std::string& roff) {
  std::istringstream lines(roff);
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".\\\"", 0) == 0) continue;
    if (!line.empty() && line[0] == '.') {
      const std::size_t space = line.find(' ');
      line = space == std::string::npos ? "" : line.substr(space + 1);
      ReplaceAll(line, "\"", "");
    }
    text += line + "\n";
  }
  for (const char* font : {"\\fI", "\\fB", "\\fR", "\\fP", "\\&"}) ReplaceAll(text, font, "");
  ReplaceAll(text, "\\-", "-");
  return Squeezed(text);
}

bool IsWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Whether text names `word` as a word of its own: "-j" in "-j N", not in "-json"; a suffix
// ends a word ("clip.mov.8954a387.kestrune-partial").
bool Names(const std::string& text, const std::string& word, bool suffix = false) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((suffix || at == 0 || !IsWordCharacter(text[at - 1])) &&
        (end == text.size() || !IsWordCharacter(text[end])))
      return true;
  }
  return false;
}

// The words of text that match pattern.
std::set<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    found.insert((*it)[1].str());
  return found;
}

// Every option's every name, the conversion's and --rebuild's.
std::set<std::string> EveryOptionName() {
  std::set<std::string> names = {"/?", "--rebuild"};
  for (const OptionSpec& o : OptionTable()) {
    if (o.shortName != nullptr) names.insert(o.shortName);
    if (o.longName != nullptr) names.insert(o.longName);
  }
  for (const RebuildOptionSpec& o : RebuildOptionTable()) names.insert(o.name);
  return names;
}

struct Documents {
  std::string readme;  // white space squeezed
  std::string manual;  // as read
  std::string readmeOptionRows;  // the first cells of the README's table of options
};

std::optional<Documents> ReadDocuments() {
  auto readme = SourceText("README.md");
  auto manual = SourceText("doc/kestrune.1");
  if (!readme || !manual) return std::nullopt;
  Documents d;
  d.readme = Squeezed(*readme);
  d.manual = ManualText(*manual);
  const std::size_t table = readme->find("| option | what it does |");
  if (table != std::string::npos) {
    std::istringstream rows(readme->substr(table));
    std::string row;
    std::getline(rows, row);  // the heading
    std::getline(rows, row);  // its rule
    while (std::getline(rows, row) && row.rfind("| ", 0) == 0)
      d.readmeOptionRows += row.substr(0, row.find(" | ", 2)) + "\n";
  }
  return d;
}

#define READ_DOCUMENTS_OR_SKIP(d)                                                   \
  const std::optional<Documents> d = ReadDocuments();                              \
  if (!d) GTEST_SKIP() << "README.md and doc/kestrune.1 not found (KESTRUNE_SOURCE_DIR)"

TEST(Help, TheReadmeAndTheManualPageNameEveryOptionAndEveryContainerOfTheHelp) {
  READ_DOCUMENTS_OR_SKIP(d);
  for (const std::string& name : EveryOptionName()) {
    EXPECT_TRUE(Names(d->readme, name)) << "the README does not name " << name;
    EXPECT_TRUE(Names(d->manual, name)) << "the manual page does not name " << name;
  }
  for (const ContainerSpec& c : ContainerTable()) {
    EXPECT_TRUE(Names(d->readme, c.name)) << "the README does not name " << c.name;
    EXPECT_TRUE(Names(d->manual, c.name)) << "the manual page does not name " << c.name;
  }
}

TEST(Help, TheReadmeTableOfOptionsAndTheManualPageHaveTheOptionsOfTheCodeAlone) {
  READ_DOCUMENTS_OR_SKIP(d);
  ASSERT_FALSE(d->readmeOptionRows.empty()) << "the README's table of options is not found";
  std::set<std::string> conversion = {"/?"};
  for (const OptionSpec& o : OptionTable()) {
    if (o.shortName != nullptr) conversion.insert(o.shortName);
    if (o.longName != nullptr) conversion.insert(o.longName);
  }
  // The options of the README's table, in backquotes: "`-j N`", "`--jobs N`", "`/?`".
  const std::set<std::string> inTable = Matches(d->readmeOptionRows, "`(-[-a-z]*|/\\?)[ `]");
  EXPECT_EQ(inTable, conversion);
  // Every option the manual page names is one the program reads.
  const std::set<std::string> known = EveryOptionName();
  for (const std::string& option : Matches(d->manual, "(?:^|[ (\\[])(--[a-z][-a-z]*)"))
    EXPECT_TRUE(known.count(option) != 0) << "the manual page names " << option;
}

TEST(Help, TheFilesOfTheToolsOwnTheyNameAreTheOnesItLeaves) {
  READ_DOCUMENTS_OR_SKIP(d);
  // Every suffix a run gives a file or folder of its own, each of which an interrupted run may
  // leave behind.
  const std::set<std::string> left = {kFlattenPartialSuffix, kFlattenReplacedSuffix,
                                      pipeline::kScratchSuffix, pipeline::kUnpackedSuffix,
                                      platform::kUnpackSuffix};
  for (const std::string& suffix : left) {
    EXPECT_TRUE(Names(d->readme, suffix, true)) << "the README does not name " << suffix;
    EXPECT_TRUE(Names(d->manual, suffix, true)) << "the manual page does not name " << suffix;
  }
  // "*.kestrune-partial", "clip.mov.8954a387.kestrune-partial"; not "*.kestrune-*" nor a
  // program of the tools ("kestrune-flatten").
  const std::string suffixes = "(\\.kestrune-[a-z]+)";
  std::set<std::string> named = Matches(d->manual, suffixes);
  for (const std::string& suffix : Matches(d->readme, suffixes)) named.insert(suffix);
  for (const std::string& suffix : named)
    EXPECT_TRUE(left.count(suffix) != 0) << "the documents name " << suffix;
}

TEST(Help, TheyTellAnUnknownOptionAsTheProgramDoes) {
  READ_DOCUMENTS_OR_SKIP(d);
  const CommandLine line = ParseCommandLine({"--frobnicate", "clip.mov"});
  ASSERT_EQ(line.action, CommandLine::Action::kMistake);
  const std::string told = line.problem.substr(line.problem.find('('));
  EXPECT_EQ(told, "(try --help)");
  EXPECT_TRUE(Names(d->readme, told)) << "the README does not say " << told;
  EXPECT_TRUE(Names(d->manual, told)) << "the manual page does not say " << told;
}

}  // namespace
