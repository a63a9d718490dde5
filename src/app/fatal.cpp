#include <cstdio>
#include <cstdlib>

#include "util.h"

void Fatal(const char* message) {
  // Printed as it stands: a '%' in a file name is not a format directive.
  std::fputs(message, stdout);
  std::fflush(stdout);
  std::exit(1);
}
