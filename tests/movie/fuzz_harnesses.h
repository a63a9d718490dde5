// The fuzz harnesses linked into the replay program, by corpus folder name; the table ends with
// an entry whose name is null.
#ifndef KESTRUNE_TESTS_MOVIE_FUZZ_HARNESSES_H
#define KESTRUNE_TESTS_MOVIE_FUZZ_HARNESSES_H

#include <cstddef>
#include <cstdint>

struct FuzzHarness {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
};
extern const FuzzHarness kFuzzHarnesses[];

#endif
