// HFS+ and HFSX volumes: the volume header 1024 bytes in, allocation blocks from the start of the
// volume, the catalog B-tree (folder, file and thread records keyed by parent id and an
// HFSUniStr255 name) and the extents overflow B-tree for forks of more than eight extents.
#include <algorithm>
#include <array>

#include "internal.h"

namespace hfs {
namespace {

constexpr std::size_t kVolumeHeaderSize = 512;
constexpr uint16_t kFolderRecord = 1;
constexpr uint16_t kFileRecord = 2;
constexpr uint16_t kFolderThreadRecord = 3;
constexpr std::size_t kMaxNameLength = 255;

// An HFSPlusForkData: the logical size, the clump size, the total blocks and eight runs.
bool ReadForkData(movie::ByteReader& r, uint64_t& length, Runs& runs) {
  uint32_t clumpSize = 0, totalBlocks = 0;
  if (!r.ReadU64BE(length) || !r.ReadU32BE(clumpSize) || !r.ReadU32BE(totalBlocks)) return false;
  return ReadRuns(r, kPlusRunsPerRecord, true, runs);
}

// An HFSUniStr255 as UTF-8.
bool ReadUniStr(movie::ByteReader& r, std::string& out) {
  uint16_t length = 0;
  if (!r.ReadU16BE(length) || length > kMaxNameLength) return false;
  std::vector<uint16_t> units(length);
  for (uint16_t& u : units)
    if (!r.ReadU16BE(u)) return false;
  out = Utf16ToUtf8(units);
  return true;
}

movie::Status ReadCatalogRecord(const Image& image, movie::ByteReader key, movie::ByteReader data,
                                Catalog& catalog) {
  uint32_t parent = 0;
  std::string name;
  uint16_t type = 0;
  if (!key.ReadU32BE(parent) || !ReadUniStr(key, name))
    return image.Damaged("a catalog key is damaged");
  if (!data.ReadU16BE(type)) return image.Damaged("a catalog record is empty");
  if (type == kFolderRecord) {
    uint32_t id = 0;
    if (!data.Seek(8) || !data.ReadU32BE(id)) return image.Damaged("a folder record is cut off");
    return catalog.AddFolder(image, parent, id, std::move(name));
  }
  if (type == kFolderThreadRecord) {
    // Keyed by the folder's own id: its parent and name.
    FolderEntry entry{0, {}};
    if (!data.Seek(4) || !data.ReadU32BE(entry.parent) || !ReadUniStr(data, entry.name))
      return image.Damaged("a folder thread record is cut off");
    if (catalog.threads.size() < kMaxFolders) catalog.threads[parent] = std::move(entry);
    return movie::Ok();
  }
  if (type != kFileRecord) return movie::Ok();  // a file thread
  CatalogFile f;
  f.parent = parent;
  f.file.name = std::move(name);
  if (!data.Seek(8) || !data.ReadU32BE(f.file.fileId) || !data.ReadU32BE(f.file.created) ||
      !data.ReadU32BE(f.file.modified) || !data.Seek(48) ||
      !data.ReadU32BE(f.file.type) || !data.ReadU32BE(f.file.creator) || !data.Seek(88) ||
      !ReadForkData(data, f.file.data.length, f.dataRuns) ||
      !ReadForkData(data, f.file.resource.length, f.resourceRuns))
    return image.Damaged("the file record of \"" + f.file.name + "\" is cut off");
  return catalog.AddFile(image, std::move(f));
}

}  // namespace

movie::Result<Volume> ReadHfsPlusVolume(const Image& image, const VolumeRange& range) {
  std::array<uint8_t, kVolumeHeaderSize> header{};
  MOVIE_TRY(image.ReadAt(range.offset + kVolumeHeaderOffset, header, "the HFS+ volume header"));
  movie::ByteReader r(header);
  uint32_t blockSize = 0, totalBlocks = 0;
  Fork extentsFork, catalogFork;
  Runs extentsRuns, catalogRuns;
  if (!r.Seek(40) || !r.ReadU32BE(blockSize) || !r.ReadU32BE(totalBlocks) || !r.Seek(192) ||
      !ReadForkData(r, extentsFork.length, extentsRuns) ||
      !ReadForkData(r, catalogFork.length, catalogRuns))
    return image.Damaged("the HFS+ volume header is damaged");
  if (blockSize < 512 || blockSize > kMaxBlockSize || (blockSize & (blockSize - 1)) != 0)
    return image.Damaged("HFS+ allocation blocks of " + std::to_string(blockSize) + " bytes");
  const BlockMap map{range.offset, blockSize,
                     std::min<uint64_t>(totalBlocks, range.length / blockSize)};

  auto volume = ReadCatalogVolume(
      image, map, true, extentsFork, extentsRuns, catalogFork, catalogRuns,
      [&](movie::ByteReader key, movie::ByteReader data, Catalog& catalog) {
        return ReadCatalogRecord(image, key, data, catalog);
      });
  MOVIE_TRY(volume);
  volume->offset = range.offset;
  return volume;
}

}  // namespace hfs
