// main's work: banner, usage text, starting and stopping the movie toolbox, the conversion and
// its messages. Standard output carries exactly the messages users and scripts know; the reason
// for a failure and the progress bar go to standard error.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <string>

#include "disk.h"
#include "driver.h"
#include "movies.h"
#include "rebuild.h"

namespace {

constexpr int ProgressBarWidth = 30;

bool IsTerminal(FILE* stream) { return platform::CurrentDisk().IsTerminal(stream); }

// What the progress bar last drew, so that it redraws only when the percentage changes and
// can be wiped again.
struct ProgressBar {
  int shownPercent = -1;
  std::size_t drawnLength = 0;
};

// Writes the text and moves the cursor back to where it started, so that the bar sits after
// "Handling file clip.bin." without changing what that line reads once it is wiped.
void DrawInPlace(ProgressBar* bar, const char* text) {
  std::fputs(text, stderr);
  bar->drawnLength = std::strlen(text);
  for (std::size_t i = 0; i < bar->drawnLength; ++i) std::fputc('\b', stderr);
  std::fflush(stderr);
}

void ShowProgress(uint64_t done, uint64_t total, void* context) {
  auto* bar = static_cast<ProgressBar*>(context);
  const int percent = total == 0 ? 100 : static_cast<int>((done > total ? total : done) * 100 / total);
  if (percent == bar->shownPercent) return;
  bar->shownPercent = percent;
  char text[ProgressBarWidth + 16];
  const std::string filled(static_cast<std::size_t>(percent * ProgressBarWidth / 100), '#');
  std::snprintf(text, sizeof text, " [%-*s] %3d%%", ProgressBarWidth, filled.c_str(), percent);
  DrawInPlace(bar, text);
}

void WipeProgress(ProgressBar* bar) {
  if (bar->drawnLength == 0) return;
  char blanks[ProgressBarWidth + 16];
  std::memset(blanks, ' ', bar->drawnLength);
  blanks[bar->drawnLength] = '\0';
  DrawInPlace(bar, blanks);
  bar->drawnLength = 0;
}

void PrintUsage(const char* invocation) {
  std::printf("\nUsage:\n");
  std::printf("%s file.mov\n", invocation);
  std::printf("The file should have been copied in MacBinary mode.\n");
  std::printf("Or both *.mov (data) and *.qtr (resource) must exist in the same directory.\n");
}

// One line on standard error. Standard output's last message has no line break; on a terminal
// the reason starts on a line of its own.
void ReportReason(const char* reason) {
  std::fflush(stdout);
  const char* lead = IsTerminal(stdout) && IsTerminal(stderr) ? "\n" : "";
  std::fprintf(stderr, "%skestrune: %s\n", lead, reason);
}

int ConvertWithProgress(const char* name) {
  ProgressBar bar;
  const bool showProgress = IsTerminal(stderr);
  if (showProgress) SetMoviesProgressProc(ShowProgress, &bar);
  const int result = ConvertMovieFile(name);
  if (showProgress) {
    SetMoviesProgressProc(nullptr, nullptr);
    WipeProgress(&bar);
  }
  return result;
}

}  // namespace

int RunKestrune(int argc, char** argv) {
  std::printf("\n\nKestrune - Converter for Macintosh QuickTime files\n");
  std::printf("Flattens two-fork Macintosh movies into one self-contained file.\n");
  if (argc < 2) {
    PrintUsage(argc > 0 && argv[0] != nullptr ? argv[0] : "kestrune");
    return ExitUsageOrStart;
  }
  if (std::strcmp(argv[1], "--rebuild") == 0) return RunRebuild(argc, argv);

  const OSErr layerStarted = InitializeQTML(0);
  const OSErr toolboxStarted = EnterMovies();
  if (layerStarted != noErr || toolboxStarted != noErr) {
    std::printf("Error in the initialization");
    std::printf("QuickTime should be version 3 or later.");
    const char* reason = GetMoviesErrorReason();
    ReportReason(reason != nullptr && reason[0] != '\0' ? reason : "the movie toolbox did not start");
    return ExitUsageOrStart;
  }

  const char* name = argv[1];
  std::printf("Handling file %s.", name);
  std::fflush(stdout);
  const int result = ConvertWithProgress(name);
  if (result != 0) {
    std::printf("Error handling file %s.", name);
    ReportReason(GetConversionFailureReason());
  }
  ExitMovies();
  TerminateQTML();
  std::fflush(stdout);
  return result == 0 ? ExitSuccess : ExitConversionFailed;
}
