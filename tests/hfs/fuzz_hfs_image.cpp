// Fuzz harness for the disk image reader: any bytes, taken as an image file, must list its
// volumes or fail with a reason; every name listed must be UTF-8 (read in each Macintosh encoding
// in turn, by the input's size), every fork lie inside the image and read back (or fail cleanly)
// through its extents.
#include "fuzz_volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = hfs_fuzz::WriteScratch("image.img", std::span<const uint8_t>(data, size));
  auto image = movie::File::Open(path, movie::File::Mode::kRead);
  if (!image.ok()) std::abort();
  return hfs_fuzz::CheckVolumes(*image, hfs_fuzz::EncodingFor(size));
}
