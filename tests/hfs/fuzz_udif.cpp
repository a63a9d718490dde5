// Fuzz harness for UDIF images: any bytes, taken as a .dmg, must list the volumes of the disk
// they decode to or fail with a reason; no chunk may decode past its size or its cap. The same
// bytes held 128 bytes into another file (a MacBinary file's data fork) and read through a view
// of them must decode to the same volumes, every fork at the same place of the disk.
#include <cstdlib>
#include <optional>
#include <vector>

#include "containers.h"
#include "fuzz_volumes.h"

namespace {

constexpr uint64_t kWrapperHeader = 128;

// The volumes of the disk, or nothing when they cannot be read.
std::optional<std::vector<hfs::Volume>> VolumesOf(movie::File& disk) {
  auto volumes = hfs::ReadImage(disk);
  if (!volumes.ok()) return std::nullopt;
  return std::move(volumes).value();
}

void ExpectSameVolumes(const std::optional<std::vector<hfs::Volume>>& a,
                       const std::optional<std::vector<hfs::Volume>>& b) {
  if (a.has_value() != b.has_value()) std::abort();
  if (!a) return;
  if (a->size() != b->size()) std::abort();
  for (std::size_t v = 0; v < a->size(); ++v) {
    const std::vector<hfs::VolumeFile>& fa = (*a)[v].files;
    const std::vector<hfs::VolumeFile>& fb = (*b)[v].files;
    if (fa.size() != fb.size() || (*a)[v].damaged.size() != (*b)[v].damaged.size()) std::abort();
    for (std::size_t i = 0; i < fa.size(); ++i) {
      if (fa[i].name != fb[i].name || fa[i].data.extents != fb[i].data.extents ||
          fa[i].resource.extents != fb[i].resource.extents)
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const std::string dmg = hfs_fuzz::WriteScratch("disc.dmg", bytes);
  const int checked = hfs_fuzz::CheckImageAt(dmg);

  std::vector<uint8_t> wrapped(kWrapperHeader, 0);
  wrapped.insert(wrapped.end(), bytes.begin(), bytes.end());
  const std::string path = hfs_fuzz::WriteScratch("disc.dmg.bin", wrapped);
  auto view = movie::File::OpenRanges(path, {{kWrapperHeader, size}});
  if (!view.ok()) std::abort();
  auto within = hfs::OpenUdifWithin(*view);
  if (!within.ok() && within.error().reason.empty()) std::abort();
  auto bare = movie::File::Open(dmg, movie::File::Mode::kRead);
  if (!bare.ok()) std::abort();
  if (!hfs::HasUdifTrailer(*bare)) {
    if (!within.ok() || within->has_value()) std::abort();  // no UDIF image either way
    return checked;
  }
  auto disk = hfs::OpenImage(dmg);
  if (disk.ok() != within.ok()) std::abort();
  if (!disk.ok()) return checked;
  if (!disk->contained || !within->has_value()) std::abort();
  hfs_fuzz::CheckVolumes(**within);
  ExpectSameVolumes(VolumesOf(disk->file), VolumesOf(**within));
  return checked;
}
