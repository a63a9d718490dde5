/*
 * Reads the program's arguments into a CommandLine and builds the usage and help texts. Both work
 * from kOptions: a row there gives the parser an option's spelling and the help its line, but a
 * new option also needs its case in ParseCommandLine's switch. A mistake is not printed here; it
 * goes back as an action with its text, which RunKestrune reports and turns into an exit code. The
 * tables are constant, and nothing is kept from one call to the next.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pipeline.h"
#include "process.h"

#ifndef KESTRUNE_VERSION
#define KESTRUNE_VERSION "unknown"
#endif

namespace {

using Opt = OptionSpec::Id;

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
     "and only read the inputs: nothing of them is removed"},
    {Opt::kKeep, nullptr, "--keep", nullptr,
     "write beside the input, but remove nothing of it\n"
     "(a data fork beside its resource fork stays as clip.bak)"},
    {Opt::kDryRun, "-n", "--dry-run", nullptr,
     "tell each input's shape, tracks, output and what would go;\n"
     "write nothing"},
    {Opt::kEncoding, nullptr, "--encoding", "NAME",
     "read the names of HFS disks, wrapped files and archives in\n"
     "this Mac encoding where nothing records their script\n"
     "(default MacRoman): MacJapanese, MacChineseTrad,\n"
     "MacChineseSimp, MacKorean, MacCyrillic, MacCentralEurRoman,\n"
     "MacGreek, MacTurkish"},
    {Opt::kEnd, nullptr, "--", nullptr, "what follows is a file name, even when it starts with -"},
};

// These feed the synopsis and RebuildOptionTable, not ParseCommandLine: RunKestrune hands a
// command line starting with --rebuild to RunRebuild before the parser is called. A null value
// marks an option that stands alone.
constexpr RebuildOptionSpec kRebuildOptions[] = {
    {"--like", "SIBLING"},
    {"--fps", "N"},
    {"--size", "WxH"},
    {"--depth", "D"},
    {"--colors", "grey|standard|sibling"},
    {"--sound", "raw|twos|ima4:RATE[:CHANNELS]"},
    {"--dry-run", nullptr},
};

using Group = ContainerSpec::Group;

// Every container an input is recognised in, by its content.
constexpr ContainerSpec kContainers[] = {
    {Group::kFile, "MacBinary", "I, II or III (clip.bin)"},
    {Group::kFile, "BinHex 4.0", "after any text (clip.hqx)"},
    {Group::kFile, "AppleSingle", "(clip.as)"},
    {Group::kFile, "AppleDouble",
     "or the raw resource fork, beside its data fork clip.mov: clip.qtr,\n"
     "._clip.mov, __MACOSX/.../._clip.mov, .AppleDouble/clip.mov,\n"
     ".rsrc/clip.mov, clip.mov.rsrc, clip.rsrc"},
    {Group::kDiskImage, "HFS", "bare, or behind an Apple Partition Map (.img, .dsk, .hfs)"},
    {Group::kDiskImage, "HFS+", "also inside an HFS wrapper"},
    {Group::kDiskImage, "ISO 9660", "a hybrid disc with an HFS or HFS+ volume (.iso, .toast)"},
    {Group::kDiskImage, "Disk Copy 4.2", "a floppy image"},
    {Group::kDiskImage, "NDIF", "a Disk Copy 6 image, both its forks (.img)"},
    {Group::kDiskImage, "UDIF", "raw, zlib, bzip2 or ADC chunks (.dmg)"},
    {Group::kDiskImage, "raw CD", "2,352-byte sectors (.bin, with or without its .cue)"},
    {Group::kArchive, "StuffIt", "1.5 to 5 (.sit), and self-extracting (.sea)"},
    {Group::kArchive, "Compact Pro", "(.cpt)"},
    {Group::kArchive, "zip", "any, with or without __MACOSX/ or ._ entries"},
    {Group::kArchive, "7z", "(.7z)"},
    {Group::kArchive, "RAR", "(.rar)"},
    {Group::kArchive, "tar", "bare, or compressed by gzip, bzip2 or xz (.tar.gz, .tgz)"},
    {Group::kArchive, "gzip", "bzip2 or xz: one file compressed alone (Game.toast.gz)"},
    {Group::kArchive, "LHA", "(.lha, .lzh)"},
    {Group::kArchive, "ARC", "(.arc)"},
    {Group::kArchive, "cpio", "(.cpio)"},
};

// The column the help's texts start in, and the width it keeps to.
constexpr std::size_t kHelpColumn = 19;
// Only RebuildSynopsis breaks lines by this width; the texts in the tables carry their own line
// breaks, placed by hand.
constexpr std::size_t kHelpWidth = 94;

// "  NAMES            text", each further line of the text in the column.
std::string HelpLine(const std::string& names, const char* text) {
  std::string line = "  " + names;
  // At least one space always follows the names. "  -o, --output DIR" has 18 characters, so it is
  // padded to 19 and its text starts right in the column; longer names would push the first line
  // of their text to the right, while its further lines keep to the column.
  line.resize(std::max(line.size() + 1, kHelpColumn), ' ');
  for (const char* c = text; *c != '\0'; ++c) {
    line += *c;
    if (*c == '\n') line.append(kHelpColumn, ' ');
  }
  return line + "\n";
}

// Matches a whole word exactly, with no abbreviations, so a value has to be split off before the
// call. The pointer returned is into the constant table and stays valid.
const OptionSpec* FindOption(const std::string& word) {
  for (const OptionSpec& o : kOptions) {
    if (o.id == Opt::kEnd) continue;  // read before any other
    if ((o.shortName != nullptr && word == o.shortName) || (o.longName != nullptr && word == o.longName))
      return &o;
  }
  return nullptr;
}

// Accepts plain digits only, so "+4" and "-1" are refused, while "007" is read as 7. On failure
// *jobs keeps its value.
bool ReadJobs(const std::string& text, int* jobs) {
  // Three characters at most keep atoi far from overflow. They also cap the number at 999,
  // whatever kMaxJobs says.
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const int n = std::atoi(text.c_str());
  if (n < 1 || n > kMaxJobs) return false;
  *jobs = n;
  return true;
}

// The line is passed on with the settings read so far, because RunKestrune still looks at quiet
// and json to decide on the banner: "-q --bogus" prints none, "--bogus -q" does, as the -q is
// never reached.
CommandLine Mistake(CommandLine line, std::string problem) {
  line.action = CommandLine::Action::kMistake;
  line.problem = std::move(problem);
  return line;
}

}  // namespace

// Goes through the words from left to right and returns at the first mistake, help or version,
// leaving the rest unread: "--help --bogus" shows the help, "--bogus --help" is a mistake. Options
// and inputs may be mixed, and where an option is repeated with a new value the last one counts.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // A lone "-" is too short to be an option and is taken as an input's name.
    const bool looksLikeOption = !optionsEnded && word.size() > 1 && word[0] == '-';
    // Only the first "--" ends the options; a second one is an input named "--".
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && word == "/?") {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
    if (!looksLikeOption) {
      if (word.empty()) return Mistake(line, "an empty argument names no file");
      // One word can add several inputs here. Words after "--" are expanded in the same way.
      for (const std::string& name : platform::ExpandWildcards(word)) line.inputs.push_back(name);
      continue;
    }
    // A value given in the same word: --jobs=4, -j4.
    std::string name = word;
    std::string attached;
    // Kept apart from the text so that "--jobs=" counts as a given, empty value and does not take
    // the next word instead.
    bool hasAttached = false;
    // A long option is split at its first '=', so "--output=a=b" gives the value "a=b". A short
    // one is split after two characters, and only if it takes a value: "-j4" gives "4", but "-j=4"
    // gives "=4", which ReadJobs refuses. "-qn" is not split, since -q takes no value, and is then
    // unknown as a whole; short options cannot be run together.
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
    if (option == nullptr) return Mistake(line, "unknown option " + word + " (try --help)");
    std::string value;
    if (option->value != nullptr) {
      if (hasAttached) {
        value = attached;
      } else if (i + 1 < arguments.size()) {
        // The next word is the value whatever it looks like: "-o -q" names a folder "-q", and a
        // "--" taken here does not end the options. Advancing i keeps it from being read again as
        // a word of its own.
        value = arguments[++i];
      } else {
        return Mistake(line, name + " needs a value (" + name + " " + option->value + ")");
      }
    } else if (hasAttached) {
      // Only the long form gets here ("--quiet=1"), as a short option is split only when it takes
      // a value.
      return Mistake(line, name + " takes no value");
    }
    switch (option->id) {
      case Opt::kHelp: line.action = CommandLine::Action::kHelp; return line;
      case Opt::kVersion: line.action = CommandLine::Action::kVersion; return line;
      case Opt::kQuiet: line.quiet = true; break;
      case Opt::kJson: line.json = true; break;
      case Opt::kKeep: line.keep = true; break;
      case Opt::kDryRun: line.dryRun = true; break;
      case Opt::kOutput:
        // RunConversions reads an empty outputFolder as no -o at all, so letting one through would
        // write beside the inputs and lose the promise that nothing of them is removed.
        if (value.empty()) return Mistake(line, name + " needs a folder, not an empty name");
        line.outputFolder = value;
        break;
      case Opt::kEnd: break;  // read above
      case Opt::kEncoding:
        line.encoding = movie::MacEncodingNamed(value);
        if (!line.encoding) {
          return Mistake(line, name + " needs one of " + movie::MacEncodingNames() + ", not \"" +
                                   value + "\"");
        }
        break;
      case Opt::kJobs:
        if (!ReadJobs(value, &line.jobs)) {
          return Mistake(line, name + " needs a number from 1 to " + std::to_string(kMaxJobs) +
                                   ", not \"" + value + "\"");
        }
        break;
    }
  }
  // Options without any input convert nothing: "-n" alone ends in the short usage and its exit
  // code.
  if (line.inputs.empty()) line.action = CommandLine::Action::kShortUsage;
  return line;
}

std::string ShortUsageText(const char* invocation) {
  return std::string("\nUsage:\n") + invocation + " file.mov\n" +
         "The file should have been copied in MacBinary mode.\n"
         "Or both *.mov (data) and *.qtr (resource) must exist in the same directory.\n";
}

// The spans are views of the constant tables, not copies, so they stay valid for the whole run.
std::span<const OptionSpec> OptionTable() { return kOptions; }
std::span<const RebuildOptionSpec> RebuildOptionTable() { return kRebuildOptions; }
std::span<const ContainerSpec> ContainerTable() { return kContainers; }

// Fills lines word by word, each bracketed option being one word that is never broken. For
// "kestrune" the first line reaches 70 characters after [--depth D]; the 32 of the --colors option
// and a space would make 103, over 94, so it opens a new line. The first line is measured from
// column 0, so the caller has to place the text at the start of a line.
std::string RebuildSynopsis(const char* invocation, std::size_t indent) {
  std::string text = std::string(invocation) + " --rebuild";
  std::size_t lineStart = 0;
  auto add = [&](const std::string& word) {
    if (text.size() - lineStart + 1 + word.size() > kHelpWidth) {
      text += "\n";
      // Set before the indent is added, so that the indent counts towards the new line's width.
      lineStart = text.size();
      text.append(indent, ' ');
    } else {
      text += ' ';
    }
    text += word;
  };
  for (const RebuildOptionSpec& o : kRebuildOptions)
    add(std::string("[") + o.name + (o.value != nullptr ? std::string(" ") + o.value : "") + "]");
  add("FILE");
  return text;
}

std::string HelpText(const char* invocation) {
  std::string text = std::string("\nUsage:\n") + invocation + " [options] [--] FILE-OR-FOLDER...\n" +
                     RebuildSynopsis(invocation, 9) + "\n\n" +
                     "Each file is recognised by its content, never by its name, one container inside\n"
                     "another to a depth of " + std::to_string(pipeline::kMaxDepth) +
                     "; a movie that is flat already needs no resource fork.\n";
  // Indexed by the number of the Group, so the order must follow that enum, and a new group needs
  // a heading here.
  static constexpr const char* kHeadings[] = {
      "A file with a movie's forks, or its data fork beside its resource fork:",
      "A Macintosh disk image, every movie on it written to a folder named after the image:",
      "An archive, unpacked by unar when it is on the PATH, every movie in it written to a\n"
      "folder named after the archive:",
  };
  std::optional<ContainerSpec::Group> group;
  for (const ContainerSpec& c : kContainers) {
    // The empty optional differs from every group, which gives the first row its heading. A
    // heading is written at each change of group, so the rows of one group must stay together in
    // kContainers or it would appear twice.
    if (c.group != group) text += std::string(kHeadings[static_cast<int>(c.group)]) + "\n";
    group = c.group;
    text += HelpLine(c.name, c.detail);
  }
  text +=
      "What an image, an archive or a wrapper holds is recognised again (movies, two-file movies,\n"
      "images, cue/bin rips, archives); a container that cannot be opened (StuffIt X, one that\n"
      "is encrypted) is named and counted \"not opened\".\n"
      "A folder is walked: every file in it that needs converting is converted; flat movies and\n"
      "other files are left alone, and a data fork whose movie was lost is named with the way to\n"
      "rebuild it.\n\n"
      "Options:\n";
  for (const OptionSpec& o : kOptions) {
    std::string names;
    if (o.shortName != nullptr) names = o.shortName;
    // The comma is added only after a short name: "-j, --jobs N", but "--encoding NAME".
    if (o.longName != nullptr) names += (names.empty() ? "" : ", ") + std::string(o.longName);
    if (o.value != nullptr) names += std::string(" ") + o.value;
    text += HelpLine(names, o.help);
  }
  return text +
         "\nExit codes: 0 when every movie was converted (or needed nothing); 1 for a mistake on the\n"
         "command line or a movie toolbox that would not start; 2 when any conversion failed.\n";
}

const char* KestruneVersion() { return KESTRUNE_VERSION; }
