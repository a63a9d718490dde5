// A stand-in for the movie toolbox: every call of movies.h is recorded with its arguments, and
// the results come from a script the test sets.
#ifndef KESTRUNE_TESTS_RECORDING_TOOLBOX_H
#define KESTRUNE_TESTS_RECORDING_TOOLBOX_H

#include <string>
#include <vector>

#include "movies.h"

struct ToolboxScript {
  OSErr initializeResult = noErr;
  OSErr enterResult = noErr;
  bool makesMovie = true;
  OSErr flattenResult = noErr;
  std::string reason;  // what GetMoviesErrorReason says
};

// What the stand-in saw when it opened the movie file: the backup file's bytes and those of the
// companion beside it ("(none)" when there is none).
struct ToolboxView {
  std::string dataFork;
  std::string resourceFork;
};

// Clears the record and sets the script.
void ResetToolbox(const ToolboxScript& script);
const std::vector<std::string>& ToolboxCalls();
const ToolboxView& ToolboxSaw();

// The movie and the reference number the stand-in hands out.
constexpr int16_t StandInMovieFile = 7;

#endif
