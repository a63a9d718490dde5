// What the disk image harnesses share: a scratch file per process, rewritten for every input
// (the readers work on files), and the check of what a reader made of it: every volume listed,
// every fork inside the bytes read and summing to its length, and read back or failing with a
// reason.
#ifndef KESTRUNE_TESTS_HFS_FUZZ_VOLUMES_H
#define KESTRUNE_TESTS_HFS_FUZZ_VOLUMES_H

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <string>

#include "volume.h"

namespace hfs_fuzz {

// A folder of this process's own under the temporary folder.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("kestrune_fuzz_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
    return path.string();
  }();
  return folder;
}

// Writes bytes as the file `name` of the scratch folder, new (the last input's file goes first).
inline std::string WriteScratch(const std::string& name, std::span<const uint8_t> bytes) {
  const std::string path = movie::JoinPath(ScratchFolder(), name);
  if (!movie::RemoveFile(path).ok()) std::abort();
  auto out = movie::File::Open(path, movie::File::Mode::kCreate);
  if (!out.ok() || !out->WriteAll(bytes).ok() || !out->Close().ok()) std::abort();
  return path;
}

constexpr uint64_t kForkCap = 1 << 20;

// Reads the volumes of image and every fork of theirs; aborts on a listing that breaks the
// reader's promises or a failure without a reason.
inline int CheckVolumes(movie::File& image) {
  auto size = image.Size();
  if (!size.ok()) return 0;
  hfs::LooksLikeImage(image);
  auto volumes = hfs::ReadImage(image);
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
          if (e.offset > *size || e.length > *size - e.offset) std::abort();
          sum += e.length;
        }
        if (sum != fork->length) std::abort();
        auto bytes = hfs::ReadFork(image, *fork, kForkCap);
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

// Opens what OpenImage makes of the file at path and checks its volumes.
inline int CheckImageAt(const std::string& path) {
  auto bytes = hfs::OpenImage(path);
  if (!bytes.ok()) {
    if (bytes.error().reason.empty()) std::abort();
    return 0;
  }
  return CheckVolumes(bytes->file);
}

}  // namespace hfs_fuzz

#endif
