#include <string>
#include <vector>

#include "driver.h"
#include "process.h"
#include "run.h"

int main(int argc, char** argv) {
  // The arguments as UTF-8 (on Windows from the wide command line), as every name is inside.
  std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  platform::PrepareConsole();
  const int code = RunKestrune(static_cast<int>(arguments.size()), pointers.data());
  // A worker's console is its parent's, which waits if anyone does.
  if (arguments.size() < 2 || arguments[1] != kWorkerOption) platform::WaitForKeyIfConsoleIsOurs();
  return code;
}
