// What the disk image harnesses share: a scratch file per process, rewritten for every input
// (the readers work on files), and the check of what a reader made of it: every volume listed,
// every name UTF-8, every fork inside the bytes read and summing to its length, and read back or
// failing with a reason.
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

// Whether text is UTF-8 of code points that are neither surrogates nor past U+10FFFF, each in
// its shortest form.
inline bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t length = b < 0x80          ? 1
                               : (b >> 5) == 6  ? 2
                               : (b >> 4) == 14 ? 3
                               : (b >> 3) == 30 ? 4
                                                : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t c = length == 1 ? b : b & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 2) return false;
      c = (c << 6) | (next & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    i += length;
  }
  return true;
}

// The encoding HFS names are read in for an input of this size: each in turn.
inline movie::MacEncoding EncodingFor(std::size_t size) {
  return static_cast<movie::MacEncoding>(size % movie::kMacEncodingCount);
}

// Reads the volumes of image (HFS names in encoding) and every fork of theirs; aborts on a
// listing that breaks the reader's promises or a failure without a reason.
inline int CheckVolumes(movie::File& image,
                        movie::MacEncoding encoding = movie::MacEncoding::kRoman) {
  auto size = image.Size();
  if (!size.ok()) return 0;
  hfs::LooksLikeImage(image);
  auto volumes = hfs::ReadImage(image, encoding);
  if (!volumes.ok()) {
    if (volumes.error().reason.empty()) std::abort();  // every failure carries a reason
    return 0;
  }
  std::size_t total = 0;
  for (const hfs::Volume& volume : *volumes) {
    if (!IsUtf8(volume.name)) std::abort();
    for (const hfs::VolumeFile& file : volume.files) {
      if (!IsUtf8(file.name)) std::abort();
      for (const std::string& folder : file.folders)
        if (!IsUtf8(folder)) std::abort();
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
