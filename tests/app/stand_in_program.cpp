// A stand-in for a program the tool must never start from a folder it converts (an `unar` that
// came with the files): run, it leaves a file of its own name and ".ran" beside itself, and fails.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return 1;
  const std::string marker = std::string(argv[0]) + ".ran";
  if (std::FILE* file = std::fopen(marker.c_str(), "wb")) std::fclose(file);
  return 1;
}
