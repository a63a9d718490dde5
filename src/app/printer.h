// The printer: the only place in the driver that writes what became of the inputs (the lines
// of one input, -q, --json, the dry run's plan, the progress bar), from the events a conversion
// tells and the report it returns.
#ifndef KESTRUNE_APP_PRINTER_H
#define KESTRUNE_APP_PRINTER_H

#include <string>

#include "convert.h"
#include "run.h"

// Where one input's messages go: standard output and standard error as they are written, or a
// block kept to be printed whole, in the order of the inputs.
class Sink {
 public:
  Sink() = default;
  explicit Sink(Block* block) : block_(block) {}
  void Out(const std::string& text);
  void Err(const std::string& text);
  // "kestrune: reason" on a line of standard error. lineOpen: standard output's last message
  // has no line break (a single input's), and on a terminal the reason starts a line of its own.
  void Reason(const std::string& reason, bool lineOpen);

 private:
  Block* block_ = nullptr;
};

// A Sink's Reason on the streams themselves.
void ReportReason(const std::string& reason, bool lineOpen);

// What one input's conversion tells as it goes, printed: its start and, in the plain messages,
// a disk image's line for each movie and its summary; its notes on standard error.
class InputPrinter final : public ConversionEvents {
 public:
  InputPrinter(Sink& sink, const Work& work, const RunFlags& flags);
  void Note(const std::string& text) override;
  void Started() override;
  void MovieDone(const MovieOutcome& movie) override;
  void VolumeDone(const Tally& tally, const std::string& folderShown) override;

 private:
  Sink& sink_;
  std::string shown_;
  bool lines_;
};

// What the conversion of the input is to do differently, with the folder its output goes in.
ConversionOptions OptionsFor(const Work& work, const RunFlags& flags);

// Converts the input (in a dry run, describes it) in its folder, telling the events; prints
// nothing but the progress bar (mayShowProgress, on a terminal).
ConversionReport RunInput(const Work& work, const RunFlags& flags, ConversionEvents& events,
                          bool mayShowProgress);

// What became of the input once its conversion ended, printed from its report; its counts.
Tally PrintOutcome(Sink& sink, const Work& work, const RunFlags& flags,
                   const ConversionReport& conversion);

// Prints a block whole: its standard output, then its standard error.
void PrintBlock(const Block& block);

// Where a run of many inputs in worker processes stands, on a terminal's standard error, on a
// line of its own drawn in place between the inputs' blocks (how many are done, which are being
// converted); nothing where standard error is no terminal, or under -q or --json.
class RunStatus {
 public:
  explicit RunStatus(const RunFlags& flags);
  void Show(const std::string& text);
  void Wipe();

 private:
  bool on_;
  std::size_t drawn_ = 0;
};

// The program's own lines: its banner, its version, a toolbox that would not start, a folder
// that could not be listed, and the run's summary at its end.
void PrintBanner();
void PrintText(const std::string& text);  // the help, as options.h gives it
void PrintVersion();
void PrintStartFailure(const std::string& reason, const RunFlags& flags);
void PrintFolderNotListed(const std::string& folder, const std::string& reason,
                          const RunFlags& flags);
void PrintRunSummary(const Tally& tally, const RunFlags& flags);

#endif
