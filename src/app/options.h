// The command line: one table of options, read into what the run is to do, and the texts that
// describe it (today's short usage, the full help, the version).
#ifndef KESTRUNE_APP_OPTIONS_H
#define KESTRUNE_APP_OPTIONS_H

#include <optional>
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
  std::string problem;              // for kMistake
  bool withUsage = false;           // kMistake: the usage follows the problem (unknown options)
};

// Reads the arguments after the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Today's usage, shown when no file is named.
void PrintShortUsage(const char* invocation);
// Every option and every shape.
void PrintHelp(const char* invocation);
// "0.1-42-gabc1234": git describe at configure time, else the project's version.
const char* KestruneVersion();

// The most inputs converted at once.
constexpr int kMaxJobs = 64;

#endif
