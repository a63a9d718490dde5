#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process.h"

#ifndef KESTRUNE_VERSION
#define KESTRUNE_VERSION "unknown"
#endif

namespace {

enum class Opt { kHelp, kVersion, kJobs, kQuiet, kJson, kOutput, kKeep, kDryRun, kEncoding };

struct OptionSpec {
  Opt id;
  const char* shortName;  // "-j", or null
  const char* longName;   // "--jobs", or null
  const char* value;      // the value's name in the help ("N"), or null for none
  const char* help;
};

// The options, as they are read and as the help lists them.
constexpr OptionSpec kOptions[] = {
    {Opt::kHelp, "-h", "--help", nullptr, "show this text (also /?)"},
    {Opt::kVersion, nullptr, "--version", nullptr, "show the version"},
    {Opt::kJobs, "-j", "--jobs", "N", "convert N inputs at once, each in a process of its own (default 1)"},
    {Opt::kQuiet, "-q", "--quiet", nullptr, "print only failures and the summary"},
    {Opt::kJson, nullptr, "--json", nullptr,
     "print one JSON object per input or movie in place of the messages"},
    {Opt::kOutput, "-o", "--output", "DIR",
     "write every output under DIR (a folder's tree mirrored)\n"
     "                   and only read the inputs: nothing of them is removed"},
    {Opt::kKeep, nullptr, "--keep", nullptr,
     "write beside the input, but remove nothing of it\n"
     "                   (a data fork beside its resource fork stays as clip.bak)"},
    {Opt::kDryRun, "-n", "--dry-run", nullptr,
     "tell each input's shape, tracks, output and what would go;\n"
     "                   write nothing"},
    {Opt::kEncoding, nullptr, "--encoding", "NAME",
     "read the names of HFS disks, wrapped files and archives in\n"
     "                   this Mac encoding where nothing records their script\n"
     "                   (default MacRoman): MacJapanese, MacChineseTrad,\n"
     "                   MacChineseSimp, MacKorean, MacCyrillic, MacCentralEurRoman,\n"
     "                   MacGreek, MacTurkish"},
};

const OptionSpec* FindOption(const std::string& word) {
  for (const OptionSpec& o : kOptions) {
    if ((o.shortName != nullptr && word == o.shortName) || (o.longName != nullptr && word == o.longName))
      return &o;
  }
  return nullptr;
}

bool ReadJobs(const std::string& text, int* jobs) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const int n = std::atoi(text.c_str());
  if (n < 1 || n > kMaxJobs) return false;
  *jobs = n;
  return true;
}

CommandLine Mistake(CommandLine line, std::string problem, bool withUsage) {
  line.action = CommandLine::Action::kMistake;
  line.problem = std::move(problem);
  line.withUsage = withUsage;
  return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    const bool looksLikeOption = !optionsEnded && word.size() > 1 && word[0] == '-';
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && word == "/?") {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
    if (!looksLikeOption) {
      if (word.empty()) return Mistake(line, "an empty argument names no file", false);
      for (const std::string& name : platform::ExpandWildcards(word)) line.inputs.push_back(name);
      continue;
    }
    // A value given in the same word: --jobs=4, -j4.
    std::string name = word;
    std::string attached;
    bool hasAttached = false;
    if (const std::size_t equals = word.find('='); word.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = word.substr(0, equals);
      attached = word.substr(equals + 1);
      hasAttached = true;
    } else if (word.size() > 2 && word[1] != '-' && FindOption(word.substr(0, 2)) != nullptr &&
               FindOption(word.substr(0, 2))->value != nullptr) {
      name = word.substr(0, 2);
      attached = word.substr(2);
      hasAttached = true;
    }
    const OptionSpec* option = FindOption(name);
    if (option == nullptr) return Mistake(line, "unknown option " + word, true);
    std::string value;
    if (option->value != nullptr) {
      if (hasAttached) {
        value = attached;
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        return Mistake(line, name + " needs a value (" + name + " " + option->value + ")", false);
      }
    } else if (hasAttached) {
      return Mistake(line, name + " takes no value", false);
    }
    switch (option->id) {
      case Opt::kHelp: line.action = CommandLine::Action::kHelp; return line;
      case Opt::kVersion: line.action = CommandLine::Action::kVersion; return line;
      case Opt::kQuiet: line.quiet = true; break;
      case Opt::kJson: line.json = true; break;
      case Opt::kKeep: line.keep = true; break;
      case Opt::kDryRun: line.dryRun = true; break;
      case Opt::kOutput:
        if (value.empty()) return Mistake(line, name + " needs a folder, not an empty name", false);
        line.outputFolder = value;
        break;
      case Opt::kEncoding:
        line.encoding = movie::MacEncodingNamed(value);
        if (!line.encoding) {
          return Mistake(line, name + " needs one of " + movie::MacEncodingNames() + ", not \"" +
                                   value + "\"", false);
        }
        break;
      case Opt::kJobs:
        if (!ReadJobs(value, &line.jobs)) {
          return Mistake(line, name + " needs a number from 1 to " + std::to_string(kMaxJobs) +
                                   ", not \"" + value + "\"", false);
        }
        break;
    }
  }
  if (line.dryRun && line.json) return Mistake(line, "--dry-run and --json do not go together", false);
  if (line.inputs.empty()) line.action = CommandLine::Action::kShortUsage;
  return line;
}

void PrintShortUsage(const char* invocation) {
  std::printf("\nUsage:\n");
  std::printf("%s file.mov\n", invocation);
  std::printf("The file should have been copied in MacBinary mode.\n");
  std::printf("Or both *.mov (data) and *.qtr (resource) must exist in the same directory.\n");
}

void PrintHelp(const char* invocation) {
  std::printf("\nUsage:\n");
  std::printf("%s [options] [--] FILE-OR-FOLDER...\n", invocation);
  std::printf("%s --rebuild [--like SIBLING] [--fps N] [--size WxH] [--depth D]\n"
              "         [--sound raw|twos|ima4:RATE[:CHANNELS]] [--dry-run] FILE\n\n",
              invocation);
  std::printf(
      "Each file is recognised by its content, never by its name:\n"
      "  a MacBinary file (I, II or III);\n"
      "  a BinHex 4.0 or AppleSingle file;\n"
      "  a data fork whose resource fork lies beside it: clip.qtr, ._clip.mov,\n"
      "    __MACOSX/._clip.mov, .AppleDouble/clip.mov, .rsrc/clip.mov, clip.mov.rsrc, clip.rsrc;\n"
      "  a movie that is flat already;\n"
      "  a Macintosh disk image (HFS or HFS+, bare, partitioned, hybrid ISO 9660, Disk Copy 4.2):\n"
      "    every movie on it is written to a folder named after the image;\n"
      "  an archive: StuffIt (1.5 to 5, .sea too), Compact Pro, zip, 7z, RAR, tar (bare, .gz,\n"
      "    .bz2, .xz), a single gzip, bzip2 or xz file, LHA, ARC or cpio: listed by lsar and\n"
      "    unpacked by unar when they are on the PATH, every movie in it written to a folder\n"
      "    named after the archive.\n"
      "Containers nest: what an image, an archive or a wrapper holds is recognised again (movies,\n"
      "two-file movies, images, cue/bin rips, archives), up to 6 levels deep; a container that\n"
      "cannot be opened (StuffIt X, encrypted) is named and counted \"not opened\".\n"
      "A folder is walked: every file in it that needs converting is converted; flat movies and\n"
      "other files are left alone, and a data fork whose movie was lost is named with the way to\n"
      "rebuild it.\n\n"
      "Options:\n");
  for (const OptionSpec& o : kOptions) {
    std::string names;
    if (o.shortName != nullptr) names = o.shortName;
    if (o.longName != nullptr) names += (names.empty() ? "" : ", ") + std::string(o.longName);
    if (o.value != nullptr) names += std::string(" ") + o.value;
    std::printf("  %-16s %s\n", names.c_str(), o.help);
  }
  std::printf("  %-16s %s\n", "--", "what follows is a file name, even when it starts with -");
  std::printf(
      "\nExit codes: 0 when every movie was converted (or needed nothing); 1 for a mistake on the\n"
      "command line or a movie toolbox that would not start; 2 when any conversion failed.\n");
}

const char* KestruneVersion() { return KESTRUNE_VERSION; }
