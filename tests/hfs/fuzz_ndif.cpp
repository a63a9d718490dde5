// Fuzz harness for NDIF images: the input is the length of a 'bcem' block map (two bytes,
// big-endian), the block map, then the data fork. The disk must list its volumes or fail with a
// reason; ADC chunks never decode past their size.
#include "fuzz_volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t mapLength = std::min<std::size_t>(size - 2, (std::size_t{data[0]} << 8) | data[1]);
  const std::span<const uint8_t> blockMap(data + 2, mapLength);
  const std::string path =
      hfs_fuzz::WriteScratch("disc.ndif", std::span<const uint8_t>(data + 2 + mapLength, size - 2 - mapLength));
  auto fork = movie::File::Open(path, movie::File::Mode::kRead);
  if (!fork.ok()) std::abort();
  auto disk = hfs::OpenNdif(std::move(fork).value(), blockMap);
  if (!disk.ok()) {
    if (disk.error().reason.empty()) std::abort();
    return 0;
  }
  return hfs_fuzz::CheckVolumes(*disk);
}
