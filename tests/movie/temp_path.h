// Unique names in the temporary folder for the toolbox's tests, so that test runs of several
// build folders at the same time (they share the folder) never meet.
#ifndef KESTRUNE_TESTS_MOVIE_TEMP_PATH_H
#define KESTRUNE_TESTS_MOVIE_TEMP_PATH_H

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace movie_test {

// testing::TempDir() + name + a suffix drawn once per run of the test program.
inline std::string UniqueTempPath(const std::string& name) {
  static const std::string run = std::to_string(std::random_device{}());
  return testing::TempDir() + name + "_" + run;
}

}  // namespace movie_test

#endif
