// One run over many inputs: what each input is to the run, how one is converted in this process
// and how many are given to worker processes. Shared by the driver and the workers.
#ifndef KESTRUNE_APP_RUN_H
#define KESTRUNE_APP_RUN_H

#include <optional>
#include <string>
#include <vector>

#include "classify.h"
#include "mac_text.h"
#include "summary.h"

struct RunFlags {
  bool quiet = false;    // only failures and the summary
  bool json = false;     // JSON objects in place of the messages
  bool several = false;  // several inputs or a folder: each block ends its line, a summary follows
  std::string outputRoot;  // -o: the folder named, absolute ("": every output beside its input)
  std::string outputShown;  // -o: the folder as typed
  bool keep = false;       // --keep: nothing of the input removed
  bool dryRun = false;     // -n: each input described, nothing written
  std::optional<movie::MacEncoding> encoding;  // --encoding: of names that record none
  std::string unar;        // where unar is, found once at the start of the run ("": not found)
  // Which input of how many this is, for the progress a terminal shows ("file 3 of 12").
  std::size_t position = 0;
  std::size_t count = 0;
};

// One input of the run.
struct Work {
  std::string shown;   // the name the messages give: as typed, or as the walk found it
  std::string folder;  // the folder it is converted from ("": the current one)
  std::string name;    // the name handed to the conversion, in that folder
  // What it is, where the run had to know before converting it (a link a walk found, names
  // that clash); else its conversion recognises it.
  std::optional<InputKind> kind;
  bool found = false;  // found by a walk: what holds no movie is left alone
  std::string below;              // -o: its folder below the folder typed ("" for a file typed)
  std::string outputName;  // the output's file name, where the run gave it another (clip 2.mov)
  // The folders other inputs of the run take for their images' or archives' movies.
  std::vector<std::string> claimedFolders;
};

// Gives each input whose output would take a name another input of the run takes the first
// numbered name no other takes ("clip 2.mov"), before anything is converted: the input whose own
// name it is keeps it (a data fork clip.mov beside its clip.qtr, against a clip.bin), else the
// first. Disk images and archives of one base name each leave the folders the others take by
// their order (Disk/, Disk 2/) to them. Inputs typed of unknown kind are recognised where they
// clash.
void AssignOutputNames(std::vector<Work>* inputs, const RunFlags& flags);

// Takes out an input named again (typed twice, or typed and found in a folder typed too): each
// file is converted and counted once.
void DropRepeatedInputs(std::vector<Work>* inputs);

// What one input printed and counted, for printing later in the order of the inputs.
struct Block {
  std::string out;
  std::string err;
  Tally tally;
};

// Starts the movie toolbox; false with the reason when it does not start. StopToolbox closes it.
bool StartToolbox(std::string* reason);
void StopToolbox();

// "Error handling file clip.bin.": the line standard output gets for an input that failed.
std::string FailureLine(const std::string& shown);

// Whether the input is handed to the conversion; the others are only accounted for.
bool NeedsConverting(const Work& work);
// The account of an input that is not converted: a link a walk found, or a file whose kind the
// run had to learn (its name clashing with another's) and that holds no movie: left alone.
Block AccountWithoutConverting(const Work& work, const RunFlags& flags);
// Converts the input in this process, printing as it goes; the toolbox is started.
Tally ConvertInProcess(const Work& work, const RunFlags& flags);

// Converts the inputs in up to `jobs` worker processes at once (the program at `program` run
// once per input), printing each input's block whole, in the order of the inputs.
Tally ConvertInWorkers(const std::vector<Work>& inputs, const RunFlags& flags, int jobs,
                       const std::string& program);

// The worker's side: arguments after the hidden option. Converts the one input and ends its
// output with its tally.
int RunWorker(const std::vector<std::string>& arguments);
constexpr const char* kWorkerOption = "--kestrune-worker";

#endif
