#include <cstdio>

#include "util.h"

int main(int argc, char** argv) {
  std::printf("\n\nKestrune - Converter for Macintosh QuickTime files\n");
  std::printf("Flattens two-fork Macintosh movies into one self-contained file.\n");
  if (argc < 2) {
    std::printf("\nUsage:\n");
    std::printf("%s file.mov\n", argv[0]);
    std::printf("The file should have been copied in MacBinary mode.\n");
    std::printf("Or both *.mov (data) and *.qtr (resource) must exist in the same directory.\n");
    return 1;
  }
  return 0;
}
