// Fuzz harness for raw CD rips: the input is a .cue sheet, a zero byte, then the .bin it may
// name ("disc.bin", beside it); with nothing before the zero byte, the .bin is given alone.
// Whatever the sheet says, the image must list its volumes or fail with a reason, and never read
// a file the sheet names outside its folder.
#include <algorithm>

#include "fuzz_volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const auto zero = std::find(input.begin(), input.end(), uint8_t{0});
  const std::span<const uint8_t> cue(input.begin(), zero);
  const std::span<const uint8_t> bin = zero == input.end() ? std::span<const uint8_t>()
                                                           : std::span<const uint8_t>(zero + 1, input.end());
  const std::string binPath = hfs_fuzz::WriteScratch("disc.bin", bin);
  if (cue.empty()) return hfs_fuzz::CheckImageAt(binPath);
  return hfs_fuzz::CheckImageAt(hfs_fuzz::WriteScratch("disc.cue", cue));
}
