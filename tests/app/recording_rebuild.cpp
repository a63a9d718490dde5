/*
 * Logs rebuild calls in state shared across tests until ResetRebuild clears it.
 */
#include "recording_rebuild.h"

#include "rebuild.h"

namespace {

int scriptedExit = 0;
std::vector<std::vector<std::string>> calls;

}  // namespace

void ResetRebuild(int exitCode) {
  scriptedExit = exitCode;
  calls.clear();
}

const std::vector<std::vector<std::string>>& RebuildCalls() { return calls; }

int RunRebuild(int argc, char** argv) {
  // Copies the words, so the record outlives argv.
  calls.emplace_back(argv, argv + argc);
  return scriptedExit;
}
