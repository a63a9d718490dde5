// The command line: one table of options, read into what the run is to do, and the texts that
// describe it (today's short usage, the full help, the version). The help is printed from the
// tables below alone; the README and the manual page are checked against them.
#ifndef KESTRUNE_APP_OPTIONS_H
#define KESTRUNE_APP_OPTIONS_H

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mac_text.h"

struct CommandLine {
  enum class Action {
    kConvert,     // convert the inputs
    kShortUsage,  // no input given: today's usage, exit 1
    kHelp,        // -h, --help, /?: the full usage, exit 0
    kVersion,     // --version
    kMistake,     // a plain mistake: `problem` says which, exit 1
  };
  Action action = Action::kConvert;
  std::vector<std::string> inputs;  // as typed, wildcards expanded where the shell does not
  int jobs = 1;                     // inputs converted at once
  bool quiet = false;               // only failures and the summary
  bool json = false;                // one JSON object per input or movie in place of messages
  std::string outputFolder;         // -o: every output goes under it ("": beside its input)
  bool keep = false;                // --keep: nothing of the input is removed
  bool dryRun = false;              // -n: say what each input is and would become; write nothing
  std::optional<movie::MacEncoding> encoding;  // --encoding: of HFS and archive names
  std::string problem;              // for kMistake: one line, "unknown option -x (try --help)"
};

// One option, as it is read and as the help lists it.
struct OptionSpec {
  enum class Id { kHelp, kVersion, kJobs, kQuiet, kJson, kOutput, kKeep, kDryRun, kEncoding, kEnd };
  Id id;
  const char* shortName;  // "-j", or null
  const char* longName;   // "--jobs", or null
  const char* value;      // the value's name in the help ("N"), or null for none
  const char* help;
};
// The options of a conversion, in the order the help lists them, "--" last.
std::span<const OptionSpec> OptionTable();

// One option of kestrune --rebuild (read by rebuild.cpp).
struct RebuildOptionSpec {
  const char* name;   // "--fps"
  const char* value;  // "N", or null for none
};
// In the order of the synopsis.
std::span<const RebuildOptionSpec> RebuildOptionTable();
// "kestrune --rebuild [--like SIBLING] ... FILE", broken into lines of the help's width, the
// lines after the first indented by `indent` spaces; no line break at its end.
std::string RebuildSynopsis(const char* invocation, std::size_t indent);

// One container an input may come in, as the help names it.
struct ContainerSpec {
  enum class Group { kFile, kDiskImage, kArchive };
  Group group;
  const char* name;    // as the help, the README and the manual page name it: "UDIF"
  const char* detail;  // the rest of its line in the help
};
std::span<const ContainerSpec> ContainerTable();

// Reads the arguments after the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Today's usage, shown when no file is named.
std::string ShortUsageText(const char* invocation);
// Every option and every shape.
std::string HelpText(const char* invocation);
// "0.1-42-gabc1234": git describe at configure time, else the project's version.
const char* KestruneVersion();

// The most inputs converted at once.
constexpr int kMaxJobs = 64;

#endif
