// How a file of corpus/recognise/ (and any input of the fuzz harness fuzz_recognise.cpp) lays
// out as files: the first byte picks the companion's place (none, clip.qtr, ._clip.bin,
// .rsrc/clip.bin, __MACOSX/._clip.bin), the next two (big-endian) the input's length (what is
// left when they say more); the input is written as clip.bin and the rest as the companion.
#ifndef KESTRUNE_TESTS_PIPELINE_RECOGNISE_CORPUS_H
#define KESTRUNE_TESTS_PIPELINE_RECOGNISE_CORPUS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "../platform/temp_tree.h"

namespace recognise_corpus {

inline const char* const kPlaces[] = {nullptr, "clip.qtr", "._clip.bin", ".rsrc/clip.bin",
                                      "__MACOSX/._clip.bin"};
constexpr std::size_t kPlaceCount = sizeof kPlaces / sizeof kPlaces[0];

// Writes the files into folder (empty), and gives the input's path; nothing for fewer than three
// bytes.
inline std::optional<std::filesystem::path> LayOut(const testing_tree::TempTree& folder,
                                                   const uint8_t* data, std::size_t size) {
  if (size < 3) return std::nullopt;
  const char* place = kPlaces[data[0] % kPlaceCount];
  const std::size_t inputLength =
      std::min<std::size_t>(static_cast<std::size_t>((data[1] << 8) | data[2]), size - 3);
  const std::filesystem::path input = folder.Root() / "clip.bin";
  testing_tree::WriteFile(input, data + 3, inputLength);
  if (place != nullptr) {
    const std::filesystem::path companion = folder.Root() / place;
    std::filesystem::create_directories(companion.parent_path());
    testing_tree::WriteFile(companion, data + 3 + inputLength, size - 3 - inputLength);
  }
  return input;
}

}  // namespace recognise_corpus

#endif
