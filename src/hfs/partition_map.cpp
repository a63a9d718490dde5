// Where the volumes sit in an image: a bare volume (its MDB or volume header 1024 bytes in),
// the Apple_HFS partitions of an Apple Partition Map (hybrid ISO 9660 discs carry one or a bare
// volume in the ISO system area), or a Disk Copy 4.2 floppy image (an 84-byte header, then the
// disk). Also the entry points of volume.h that work on the whole image.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "containers.h"
#include "internal.h"

namespace hfs {
namespace {

constexpr uint16_t kDriverDescriptorSignature = 0x4552;  // 'ER'
constexpr uint16_t kPartitionSignature = 0x504D;         // 'PM'
constexpr uint32_t kMapBlockSize = 512;
constexpr uint32_t kMaxMapEntries = 256;
constexpr std::size_t kPartitionEntrySize = 80;  // the fields up to and including pmParType

constexpr uint64_t kDiskCopyHeaderSize = 84;
constexpr uint16_t kDiskCopyPrivateWord = 0x0100;

constexpr std::size_t kProbeSize = 4096;  // what LooksLikeImage reads

bool ReadSmall(const Image& image, uint64_t offset, std::span<uint8_t> out) {
  if (offset > image.size || out.size() > image.size - offset) return false;
  return image.file.ReadExactAt(offset, out).ok();
}

bool HasVolumeSignature(uint16_t signature) {
  return signature == kHfsSignature || signature == kHfsPlusSignature ||
         signature == kHfsxSignature;
}

// The block size whose blocks hold the partition map entries: 512 as Apple writes them; some CD
// masters use the device's block size from the driver descriptor instead.
uint32_t MapBlockSize(const Image& image) {
  std::array<uint8_t, kMapBlockSize> block0{};
  if (!ReadSmall(image, 0, block0)) return 0;
  movie::ByteReader r(block0);
  uint16_t signature = 0, blockSize = 0;
  if (!r.ReadU16BE(signature) || !r.ReadU16BE(blockSize)) return 0;
  if (signature != kDriverDescriptorSignature) return 0;
  for (uint32_t size : {kMapBlockSize, uint32_t{blockSize}}) {
    if (size < kMapBlockSize || size > 8 * kMapBlockSize || size % kMapBlockSize != 0) continue;
    std::array<uint8_t, 2> entry{};
    if (ReadSmall(image, size, entry) && movie::LoadU16BE(entry.data()) == kPartitionSignature)
      return size;
  }
  return 0;
}

movie::Result<std::vector<VolumeRange>> ReadPartitionMap(const Image& image, uint32_t blockSize) {
  std::vector<VolumeRange> volumes;
  uint32_t entries = 1;
  for (uint32_t i = 1; i <= entries; ++i) {
    std::array<uint8_t, kPartitionEntrySize> bytes{};
    if (!ReadSmall(image, uint64_t{i} * blockSize, bytes))
      return image.Damaged("partition map entry " + std::to_string(i) + " is cut off");
    movie::ByteReader r(bytes);
    uint16_t signature = 0, pad = 0;
    uint32_t mapEntries = 0, start = 0, count = 0;
    std::span<const uint8_t> name, type;
    if (!r.ReadU16BE(signature) || !r.ReadU16BE(pad) || !r.ReadU32BE(mapEntries) ||
        !r.ReadU32BE(start) || !r.ReadU32BE(count) || !r.ReadSpan(32, name) ||
        !r.ReadSpan(32, type) || signature != kPartitionSignature)
      return image.Damaged("partition map entry " + std::to_string(i) + " has no 'PM' signature");
    if (i == 1) {
      if (mapEntries == 0 || mapEntries > kMaxMapEntries)
        return image.Damaged("partition map claims " + std::to_string(mapEntries) + " entries");
      entries = mapEntries;
    }
    const std::string typeName(reinterpret_cast<const char*>(type.data()),
                               strnlen(reinterpret_cast<const char*>(type.data()), type.size()));
    if (typeName != "Apple_HFS" && typeName != "Apple_HFSX") continue;
    VolumeRange range{uint64_t{start} * blockSize, uint64_t{count} * blockSize};
    if (range.offset >= image.size)
      return image.Damaged("partition " + std::to_string(i) + " starts past the end of the image");
    // A partition that runs past the image is read as far as the image goes; every extent is
    // checked against the image too.
    range.length = std::min(range.length, image.size - range.offset);
    if (!HasVolumeSignature(SignatureAt(image, range.offset)))
      return image.Damaged("partition " + std::to_string(i) + " holds no HFS volume");
    if (volumes.size() == kMaxVolumes) return image.Damaged("too many HFS partitions");
    volumes.push_back(range);
  }
  return volumes;
}

// A Disk Copy 4.2 header: a Str63 name, the data and tag sizes and checksums, the disk format,
// and the private word 0x0100.
bool DiskCopyVolume(const Image& image, VolumeRange& range) {
  std::array<uint8_t, kDiskCopyHeaderSize> header{};
  if (!ReadSmall(image, 0, header)) return false;
  movie::ByteReader r(header);
  uint8_t nameLength = 0;
  uint32_t dataSize = 0;
  uint16_t privateWord = 0;
  if (!r.ReadU8(nameLength) || nameLength > 63 || !r.Seek(64) || !r.ReadU32BE(dataSize) ||
      !r.Seek(82) || !r.ReadU16BE(privateWord) || privateWord != kDiskCopyPrivateWord)
    return false;
  if (!HasVolumeSignature(SignatureAt(image, kDiskCopyHeaderSize))) return false;
  range.offset = kDiskCopyHeaderSize;
  range.length = std::min<uint64_t>(dataSize, image.size - kDiskCopyHeaderSize);
  return true;
}

}  // namespace

movie::Error Image::Damaged(const std::string& what) const {
  return movie::Fail(badMDBErr, name + ": " + what);
}

movie::Status Image::ReadAt(uint64_t offset, std::span<uint8_t> out, const char* what) const {
  if (offset > size || out.size() > size - offset)
    return Damaged(std::string(what) + " lies past the end of the image");
  return file.ReadExactAt(offset, out);
}

uint16_t SignatureAt(const Image& image, uint64_t offset) {
  std::array<uint8_t, 2> bytes{};
  if (offset > image.size || !ReadSmall(image, offset + kVolumeHeaderOffset, bytes)) return 0;
  return movie::LoadU16BE(bytes.data());
}

movie::Result<std::vector<VolumeRange>> FindVolumes(const Image& image) {
  if (uint32_t blockSize = MapBlockSize(image)) {
    auto volumes = ReadPartitionMap(image, blockSize);
    if (!volumes.ok() || !volumes->empty()) return volumes;
  }
  if (HasVolumeSignature(SignatureAt(image, 0)))
    return std::vector<VolumeRange>{VolumeRange{0, image.size}};
  VolumeRange range;
  if (DiskCopyVolume(image, range)) return std::vector<VolumeRange>{range};
  return movie::Fail(noMacDskErr, image.name + ": no HFS or HFS+ volume in the image");
}

movie::Result<ImageBytes> OpenImage(const std::string& path) {
  auto file = movie::File::Open(path, movie::File::Mode::kRead);
  MOVIE_TRY(file);
  const auto contained = [](movie::Result<movie::File> bytes) -> movie::Result<ImageBytes> {
    MOVIE_TRY(bytes);
    return ImageBytes{std::move(bytes).value(), true};
  };
  if (HasUdifTrailer(*file)) return contained(OpenUdif(std::move(file).value()));
  auto size = file->Size();
  MOVIE_TRY(size);
  // A .cue sheet is small and read whole; a raw sector starts with its sync pattern.
  std::vector<uint8_t> head(static_cast<std::size_t>(std::min<uint64_t>(*size, kMaxCueSize)));
  if (*size > kMaxCueSize) head.resize(16);
  MOVIE_TRY(file->ReadExactAt(0, head));
  if (HasSectorSync(head)) return contained(OpenRawCd(path, false));
  if (*size <= kMaxCueSize && LooksLikeCue(head)) return contained(OpenRawCd(path, true));
  return ImageBytes{std::move(file).value(), false};
}

bool LooksLikeImage(movie::File& file) {
  auto size = file.Size();
  if (!size.ok()) return false;
  // Only the first few KiB: a partition map's first entries, a volume header, a Disk Copy header.
  Image image{file, std::min<uint64_t>(*size, kProbeSize), movie::BaseName(file.path())};
  if (MapBlockSize(image) != 0) return true;
  if (HasVolumeSignature(SignatureAt(image, 0))) return true;
  VolumeRange range;
  return DiskCopyVolume(image, range);
}

movie::Result<std::vector<Volume>> ReadImage(movie::File& file,
                                             std::optional<movie::MacEncoding> encoding) {
  auto size = file.Size();
  MOVIE_TRY(size);
  const Image image{file, *size, movie::BaseName(file.path()), encoding};
  auto ranges = FindVolumes(image);
  MOVIE_TRY(ranges);
  std::vector<Volume> volumes;
  for (const VolumeRange& range : *ranges) {
    const uint16_t signature = SignatureAt(image, range.offset);
    auto volume = signature == kHfsSignature ? ReadHfsVolume(image, range)
                                             : ReadHfsPlusVolume(image, range);
    MOVIE_TRY(volume);
    volumes.push_back(std::move(*volume));
  }
  return volumes;
}

movie::Status ReadForkRange(const Image& image, const Fork& fork, uint64_t offset,
                            std::span<uint8_t> out, const std::string& what) {
  uint64_t skip = offset;
  std::size_t at = 0;
  for (const Extent& e : fork.extents) {
    if (at == out.size()) break;
    if (skip >= e.length) {
      skip -= e.length;
      continue;
    }
    const uint64_t take = std::min<uint64_t>(e.length - skip, out.size() - at);
    MOVIE_TRY(image.ReadAt(e.offset + skip, out.subspan(at, static_cast<std::size_t>(take)),
                           what.c_str()));
    at += static_cast<std::size_t>(take);
    skip = 0;
  }
  if (at != out.size()) return image.Damaged(what + " lies past the end of its fork");
  return movie::Ok();
}

movie::Result<std::vector<uint8_t>> ReadFork(movie::File& file, const Fork& fork, uint64_t cap) {
  const std::string name = movie::BaseName(file.path());
  if (fork.length > cap || fork.length > std::numeric_limits<std::size_t>::max())
    return movie::Fail(memFullErr, name + ": a fork of " + std::to_string(fork.length) +
                                       " bytes is over the cap of " + std::to_string(cap));
  auto size = file.Size();
  MOVIE_TRY(size);
  const Image image{file, *size, name};
  std::vector<uint8_t> bytes(static_cast<std::size_t>(fork.length));
  MOVIE_TRY(ReadForkRange(image, fork, 0, bytes, "a fork"));
  return bytes;
}

}  // namespace hfs
