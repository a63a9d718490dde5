// Fuzz harness for UDIF images: any bytes, taken as a .dmg, must list the volumes of the disk
// they decode to or fail with a reason; no chunk may decode past its size or its cap.
#include "fuzz_volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return hfs_fuzz::CheckImageAt(hfs_fuzz::WriteScratch("disc.dmg", std::span<const uint8_t>(data, size)));
}
