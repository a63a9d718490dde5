// Fuzz harness for the disk image reader: any bytes, taken as an image file, must list its
// volumes or fail with a reason; every fork listed must lie inside the image and read back (or
// fail cleanly) through its extents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "../platform/temp_tree.h"
#include "volume.h"

namespace {

// One file per process in a folder of its own, rewritten for every input: the reader works on
// files.
const std::string& ScratchPath() {
  static const testing_tree::TempTree folder;
  static const std::string path = folder.Name("image");
  return path;
}

constexpr uint64_t kForkCap = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    // Files are created new, never rewritten: the last input's file goes first.
    if (!movie::RemoveFile(ScratchPath()).ok()) std::abort();
    auto out = movie::File::Open(ScratchPath(), movie::File::Mode::kCreate);
    if (!out.ok() || !out->WriteAll(std::span<const uint8_t>(data, size)).ok() ||
        !out->Close().ok())
      std::abort();
  }
  auto image = movie::File::Open(ScratchPath(), movie::File::Mode::kRead);
  if (!image.ok()) std::abort();
  hfs::LooksLikeImage(*image);
  auto volumes = hfs::ReadImage(*image);
  if (!volumes.ok()) {
    if (volumes.error().reason.empty()) std::abort();  // every failure carries a reason
    return 0;
  }
  std::size_t total = 0;
  for (const hfs::Volume& volume : *volumes) {
    for (const hfs::VolumeFile& file : volume.files) {
      for (const hfs::Fork* fork : {&file.data, &file.resource}) {
        uint64_t sum = 0;
        for (const hfs::Extent& e : fork->extents) {
          if (e.offset > size || e.length > size - e.offset) std::abort();
          sum += e.length;
        }
        if (sum != fork->length) std::abort();
        auto bytes = hfs::ReadFork(*image, *fork, kForkCap);
        if (bytes.ok()) {
          for (uint8_t b : *bytes) total += b;
        } else if (bytes.error().reason.empty()) {
          std::abort();
        }
      }
    }
  }
  return total == static_cast<std::size_t>(-1) ? 1 : 0;
}
