#include <string>
#include <vector>

#include "disk.h"
#include "driver.h"

// The arguments as UTF-8, the program's names of files on every system.
int main(int argc, char** argv) {
  std::vector<std::string> arguments = platform::Arguments(argc, argv);
  std::vector<char*> words;
  for (std::string& argument : arguments) words.push_back(argument.data());
  words.push_back(nullptr);
  return RunKestrune(static_cast<int>(arguments.size()), words.data());
}
