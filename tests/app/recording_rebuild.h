// A stand-in for kestrune --rebuild (RunRebuild of src/app/rebuild.h): it records the words it
// was given and returns the exit code the test sets.
#ifndef KESTRUNE_TESTS_RECORDING_REBUILD_H
#define KESTRUNE_TESTS_RECORDING_REBUILD_H

#include <string>
#include <vector>

void ResetRebuild(int exitCode);
// The words of every call, one list a call.
const std::vector<std::vector<std::string>>& RebuildCalls();

#endif
