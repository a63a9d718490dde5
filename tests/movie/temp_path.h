// Unique names in the temporary folder for the toolbox's tests, so that test runs of several
// build folders at the same time (they share the folder) never meet: every name lies in a folder
// of this run's own, created exclusively and removed with everything in it at the end.
#ifndef KESTRUNE_TESTS_MOVIE_TEMP_PATH_H
#define KESTRUNE_TESTS_MOVIE_TEMP_PATH_H

#include <string>

#include "../platform/temp_tree.h"

namespace movie_test {

// A path in this run's own temporary folder: name and a number given out once.
inline std::string UniqueTempPath(const std::string& name) {
  static const testing_tree::TempTree run;
  static unsigned taken = 0;
  return run.Name(name + "_" + std::to_string(++taken));
}

}  // namespace movie_test

#endif
