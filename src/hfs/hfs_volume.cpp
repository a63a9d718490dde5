// HFS volumes: the master directory block 1024 bytes in, allocation blocks of any multiple of
// 512 bytes from drAlBlSt on, the catalog B-tree (folder and file records keyed by parent id and
// a Str31 name in the script of the Macintosh that wrote it) and the extents overflow B-tree for
// forks of more than three extents.
// An HFS volume that wraps an HFS+ volume (drEmbedSigWord 'H+') hands it to the HFS+ reader.
// Also what the HFS+ reader shares: runs of blocks to image ranges, overflow extents, paths.
#include <algorithm>
#include <array>

#include "internal.h"

namespace hfs {
namespace {

// Turns one HFS volume into a list of files, each with its folder path and the image ranges of
// both forks. ReadHfsVolume checks the master directory block, then either passes an embedded HFS+
// range on or calls ReadCatalogVolume with a callback that parses HFS records. Order matters
// there: the extents file comes first because the catalog's own fork may need overflow extents,
// and the whole catalog is walked before ResolveFiles looks up parents by id. Damage to the
// volume's structures fails the whole volume, while a bad path or bad extents cost only the file
// concerned.
constexpr std::size_t kMdbSize = 162;
constexpr uint64_t kSectorSize = 512;
constexpr uint8_t kFolderRecord = 1;
constexpr uint8_t kFileRecord = 2;
constexpr std::size_t kMaxNameLength = 31;
// Where a record keeps the script of its name: fdScript of the file's FXInfo, frScript of the
// folder's DXInfo.
constexpr std::size_t kFileScriptOffset = 64;
constexpr std::size_t kFolderScriptOffset = 46;

// An HFS extent record: three (first block, count) pairs of 16 bits each.
bool ReadHfsRuns(movie::ByteReader& r, Runs& runs) { return ReadRuns(r, kHfsRunsPerRecord, false, runs); }

// The folder names from the root (excluded) down to folder id.
movie::Result<std::vector<std::string>> FolderPath(const Image& image, const Catalog& catalog,
                                                   uint32_t id) {
  std::vector<std::string> path;
  // Climbs the parent links, so names gather innermost first and are reversed at the end. A file
  // directly in the root starts at id 2 and gets an empty path.
  while (id != kRootFolderId) {
    auto it = catalog.folders.find(id);
    if (it == catalog.folders.end())
      return image.Damaged("folder " + std::to_string(id) + " is not in the catalog");
    // Tested only when another folder is needed, so a path of exactly kMaxFolderDepth names still
    // passes. Without it, two folders naming each other as parent would be climbed forever.
    if (path.size() == kMaxFolderDepth)
      return image.Damaged("folders nest deeper than " + std::to_string(kMaxFolderDepth) +
                           " or in a loop");
    path.push_back(it->second.name);
    id = it->second.parent;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

// Seek takes offsets from the start of the record, so fields can be read out of order. Both
// readers are passed by value, which leaves the caller's positions alone.
movie::Status ReadHfsCatalogRecord(const Image& image, movie::ByteReader key,
                                   movie::ByteReader data, Catalog& catalog) {
  uint8_t reserved = 0, nameLength = 0, type = 0;
  uint32_t parent = 0;
  std::span<const uint8_t> name;
  if (!key.ReadU8(reserved) || !key.ReadU32BE(parent) || !key.ReadU8(nameLength) ||
      nameLength > kMaxNameLength || !key.ReadSpan(nameLength, name))
    return image.Damaged("a catalog key is damaged");
  if (!data.ReadU8(type)) return image.Damaged("a catalog record is empty");
  if (type == kFolderRecord) {
    uint32_t id = 0;
    if (!data.Seek(6) || !data.ReadU32BE(id)) return image.Damaged("a folder record is cut off");
    // The script of its name, in the Finder's extended information (none in a record cut short).
    uint8_t script = 0;
    if (data.Seek(kFolderScriptOffset)) (void)data.ReadU8(script);
    return catalog.AddFolder(image, parent, id, HfsName(image, name, script, catalog.readAsRoman));
  }
  if (type != kFileRecord) return movie::Ok();  // a thread record
  CatalogFile f;
  f.parent = parent;
  uint8_t script = 0;
  // Read ahead of the earlier fields because the name is wanted for the message below. Unlike a
  // folder record, a file record too short to hold the script is refused, through scripted.
  const bool scripted = data.Seek(kFileScriptOffset) && data.ReadU8(script);
  f.file.name = HfsName(image, name, script, catalog.readAsRoman);
  // name is only a view of the record's bytes, so they are copied to outlast the walk.
  f.file.macName.assign(name.begin(), name.end());
  uint16_t dataStart = 0, resourceStart = 0;
  uint32_t dataLength = 0, dataPhysical = 0, resourceLength = 0, resourcePhysical = 0;
  // The fields from the file id at 20 to the modification date at 48 are contiguous, so the start
  // blocks and physical lengths are read just to step over them. The two extent records follow at
  // 74 and 86.
  if (!data.Seek(4) || !data.ReadU32BE(f.file.type) || !data.ReadU32BE(f.file.creator) ||
      !data.Seek(20) || !data.ReadU32BE(f.file.fileId) || !data.ReadU16BE(dataStart) ||
      !data.ReadU32BE(dataLength) || !data.ReadU32BE(dataPhysical) ||
      !data.ReadU16BE(resourceStart) || !data.ReadU32BE(resourceLength) ||
      !data.ReadU32BE(resourcePhysical) || !data.ReadU32BE(f.file.created) ||
      !data.ReadU32BE(f.file.modified) || !scripted || !data.Seek(74) ||
      !ReadHfsRuns(data, f.dataRuns) || !ReadHfsRuns(data, f.resourceRuns))
    return image.Damaged("the file record of \"" + f.file.name + "\" is cut off");
  // The logical length, not the physical one: CollectFork stops at this many bytes, which keeps
  // the slack of the last block out of the fork.
  f.file.data.length = dataLength;
  f.file.resource.length = resourceLength;
  return catalog.AddFile(image, std::move(f));
}

}  // namespace

// Pairs with a count of zero are kept, since CollectFork takes the first of them as the end of the
// record. On failure runs holds the pairs read so far, and callers must not use it.
bool ReadRuns(movie::ByteReader& r, std::size_t n, bool wide, Runs& runs) {
  runs.clear();
  for (std::size_t i = 0; i < n; ++i) {
    uint32_t start = 0, count = 0;
    uint16_t start16 = 0, count16 = 0;
    if (wide ? !r.ReadU32BE(start) || !r.ReadU32BE(count)
             : !r.ReadU16BE(start16) || !r.ReadU16BE(count16))
      return false;
    runs.emplace_back(wide ? start : start16, wide ? count : count16);
  }
  return true;
}

// fork.length must be set beforehand; the extents are rebuilt. With 1024-byte blocks, a length of
// 2500 and the single run (10, 2), the first extent is 2048 bytes at base + 10240. The overflow
// record is then looked up at block 2, and a run (50, 4) there gives the last 452 bytes at base +
// 51200. An empty fork succeeds at once with no extents.
movie::Status CollectFork(const Image& image, const BlockMap& map, const OverflowExtents& overflow,
                          uint32_t fileId, uint8_t forkType, const Runs& firstRuns, Fork& fork,
                          const std::string& what) {
  fork.extents.clear();
  uint64_t have = 0;    // bytes of the fork covered so far
  uint64_t blocks = 0;  // allocation blocks of the fork's runs so far
  uint64_t blocksBefore = 0;  // ... before the overflow record in hand
  const Runs* runs = &firstRuns;
  for (;;) {
    for (const auto& [start, count] : *runs) {
      // Once the length is covered, further runs are neither checked nor added, so blocks
      // allocated beyond the end of the fork do no harm.
      if (have == fork.length || count == 0) break;
      // Written as a subtraction because start + count could wrap in 32 bits: 0xFFFFFFFF + 2 would
      // come out as 1 and pass.
      if (start > map.totalBlocks || count > map.totalBlocks - start)
        return image.Damaged(what + ": an extent runs past the end of the volume");
      if (fork.extents.size() == kMaxExtentsPerFork)
        return image.Damaged(what + ": more than " + std::to_string(kMaxExtentsPerFork) + " extents");
      const uint64_t length = std::min(uint64_t{count} * map.blockSize, fork.length - have);
      fork.extents.push_back(Extent{map.base + start * map.blockSize, length});
      have += length;
      blocks += count;
    }
    if (have == fork.length) return movie::Ok();
    // Such a record would leave the key unchanged and be found again forever. The catalog's own
    // runs are exempt: if they are all empty, the search simply starts at block 0.
    if (runs != &firstRuns && blocks == blocksBefore)
      return image.Damaged(what + ": an overflow extent record holds no blocks");
    // The key holds a 32-bit block number, so a larger count would be truncated by the cast and
    // could match the wrong record.
    if (blocks > UINT32_MAX) return image.Damaged(what + ": more blocks than a volume has");
    auto next = overflow.find({fileId, forkType, static_cast<uint32_t>(blocks)});
    if (next == overflow.end())
      return image.Damaged(what + ": extents end " + std::to_string(fork.length - have) +
                           " bytes short of the fork's length");
    runs = &next->second;
    blocksBefore = blocks;
  }
}

movie::Result<OverflowExtents> ReadOverflowExtents(const Image& image, const Fork& fork, bool plus,
                                                   const std::string& name) {
  OverflowExtents overflow;
  if (fork.length == 0) return overflow;  // a volume without fragmented forks may have none
  auto tree = BTree::Open(image, fork, plus, name);
  MOVIE_TRY(tree);
  MOVIE_TRY(tree->ForEachLeafRecord([&](movie::ByteReader key, movie::ByteReader data) {
    uint8_t forkType = 0, pad = 0;
    uint32_t fileId = 0, start = 0;
    uint16_t start16 = 0;
    Runs runs;
    const bool ok = key.ReadU8(forkType) && (!plus || key.ReadU8(pad)) &&
                    key.ReadU32BE(fileId) && (plus ? key.ReadU32BE(start) : key.ReadU16BE(start16)) &&
                    ReadRuns(data, plus ? kPlusRunsPerRecord : kHfsRunsPerRecord, plus, runs);
    // Widened so that both volume kinds use the same map key and CollectFork need not know which
    // one it serves.
    if (!plus) start = start16;
    if (!ok) return movie::Status(image.Damaged(name + ": an extent record is cut off"));
    if (overflow.size() == kMaxOverflowRecords)
      return movie::Status(image.Damaged(name + ": too many extent records"));
    // A repeated key replaces the earlier record.
    overflow[{fileId, forkType, start}] = std::move(runs);
    return movie::Ok();
  }));
  return overflow;
}

// The folder whose parent is id 1 is the root: it names the volume and is not stored, which is why
// FolderPath stops at id 2 instead of looking it up. A repeated id overwrites the earlier folder.
movie::Status Catalog::AddFolder(const Image& image, uint32_t parent, uint32_t id,
                                 std::string name) {
  if (parent == kRootParentId) {
    volumeName = std::move(name);
    return movie::Ok();
  }
  if (folders.size() == kMaxFolders)
    return image.Damaged("more than " + std::to_string(kMaxFolders) + " folders");
  folders[id] = FolderEntry{parent, std::move(name)};
  return movie::Ok();
}

movie::Status Catalog::AddFile(const Image& image, CatalogFile file) {
  if (files.size() == kMaxFiles)
    return image.Damaged("more than " + std::to_string(kMaxFiles) + " files");
  files.push_back(std::move(file));
  return movie::Ok();
}

// Uses up catalog.files, whose contents are moved out as it goes. It returns an error only when
// the extent cap is passed.
movie::Status ResolveFiles(const Image& image, const BlockMap& map, const OverflowExtents& overflow,
                           Catalog& catalog, Volume& volume) {
  volume.files.reserve(catalog.files.size());
  std::size_t extents = 0;
  for (CatalogFile& f : catalog.files) {
    const std::string what = "\"" + f.file.name + "\"";
    // The damage of one file is its own: the others are read all the same.
    const auto damaged = [&](movie::Error error) {
      // folders is filled in only after the path resolves, so a file with a broken path is listed
      // without one.
      volume.damaged.push_back(DamagedFile{f.file.folders, f.file.name, f.file.type,
                                           f.file.creator, std::move(error.reason)});
    };
    auto path = FolderPath(image, catalog, f.parent);
    if (!path.ok()) {
      damaged(std::move(path).error());
      continue;
    }
    f.file.folders = std::move(*path);
    auto data = CollectFork(image, map, overflow, f.file.fileId, kDataFork, f.dataRuns, f.file.data,
                            what + " data fork");
    // Skipped when the data fork has failed, so that the first error is the one reported.
    auto resource = data.ok() ? CollectFork(image, map, overflow, f.file.fileId, kResourceFork,
                                            f.resourceRuns, f.file.resource, what + " resource fork")
                              : movie::Status(movie::Ok());
    if (!data.ok() || !resource.ok()) {
      damaged(!data.ok() ? std::move(data).error() : std::move(resource).error());
      continue;
    }
    extents += f.file.data.extents.size() + f.file.resource.extents.size();
    if (extents > kMaxExtentsPerVolume)
      return image.Damaged("more than " + std::to_string(kMaxExtentsPerVolume) + " extents");
    volume.files.push_back(std::move(f.file));
  }
  return movie::Ok();
}

// The two forks arrive with just their lengths set; they are local copies whose extents are filled
// in here.
movie::Result<Volume> ReadCatalogVolume(const Image& image, const BlockMap& map, bool plus,
                                        Fork extentsFork, const Runs& extentsRuns,
                                        Fork catalogFork, const Runs& catalogRuns,
                                        const CatalogRecordReader& read) {
  // The overflow map is empty because the extents file cannot be used to find itself: all its
  // extents must be among the runs given by the volume header.
  MOVIE_TRY(CollectFork(image, map, {}, kExtentsFileId, kDataFork, extentsRuns, extentsFork,
                        "the extents file"));
  auto overflow = ReadOverflowExtents(image, extentsFork, plus, "the extents file");
  MOVIE_TRY(overflow);
  MOVIE_TRY(CollectFork(image, map, *overflow, kCatalogFileId, kDataFork, catalogRuns, catalogFork,
                        "the catalog file"));
  auto tree = BTree::Open(image, catalogFork, plus, "the catalog file");
  MOVIE_TRY(tree);
  Catalog catalog;
  MOVIE_TRY(tree->ForEachLeafRecord([&](movie::ByteReader key, movie::ByteReader data) {
    return read(key, data, catalog);
  }));
  // A folder whose own record is missing is still named by its thread.
  for (auto& [id, entry] : catalog.threads) {
    // emplace leaves an existing entry alone, so a folder's own record wins over its thread.
    if (id != kRootFolderId && catalog.folders.size() < kMaxFolders)
      catalog.folders.emplace(id, std::move(entry));
  }
  Volume volume;
  volume.name = catalog.volumeName;
  volume.plus = plus;
  volume.readAsRoman = catalog.readAsRoman;
  MOVIE_TRY(ResolveFiles(image, map, *overflow, catalog, volume));
  return volume;
}

movie::Result<Volume> ReadHfsVolume(const Image& image, const VolumeRange& range) {
  std::array<uint8_t, kMdbSize> mdb{};
  MOVIE_TRY(image.ReadAt(range.offset + kVolumeHeaderOffset, mdb, "the master directory block"));
  movie::ByteReader r(mdb);
  uint16_t blockCount = 0, firstBlock = 0, embedSignature = 0, embedStart = 0, embedCount = 0;
  uint32_t blockSize = 0, extentsLength = 0, catalogLength = 0;
  uint8_t nameLength = 0;
  std::span<const uint8_t> name;
  Runs extentsRuns, catalogRuns;
  // Offsets count from the start of the block. The catalog's runs come last and end at byte 162,
  // which is kMdbSize.
  if (!r.Seek(18) || !r.ReadU16BE(blockCount) || !r.ReadU32BE(blockSize) || !r.Seek(28) ||
      !r.ReadU16BE(firstBlock) || !r.Seek(36) || !r.ReadU8(nameLength) || nameLength > 27 ||
      !r.ReadSpan(nameLength, name) || !r.Seek(124) || !r.ReadU16BE(embedSignature) ||
      !r.ReadU16BE(embedStart) || !r.ReadU16BE(embedCount) || !r.ReadU32BE(extentsLength) ||
      !ReadHfsRuns(r, extentsRuns) || !r.ReadU32BE(catalogLength) || !ReadHfsRuns(r, catalogRuns))
    return image.Damaged("the master directory block is damaged");
  // Zero needs its own test: it passes the remainder test, yet is divided by below.
  if (blockSize == 0 || blockSize % kSectorSize != 0 || blockSize > kMaxBlockSize)
    return image.Damaged("allocation blocks of " + std::to_string(blockSize) + " bytes");
  // firstBlock counts 512-byte sectors, whatever the allocation block size: 16 puts block 0 at
  // 8192 bytes into the volume.
  const uint64_t base = range.offset + firstBlock * kSectorSize;
  // Must come before the block map, whose subtraction would wrap if base lay past the end of the
  // range.
  if (firstBlock * kSectorSize >= range.length)
    return image.Damaged("the allocation blocks start past the end of the volume");
  // The recorded count is cut to what the range can hold: 1,000,000 bytes after base hold 244
  // blocks of 4096. CollectFork then refuses runs that reach beyond that.
  const BlockMap map{base, blockSize,
                     std::min<uint64_t>(blockCount, (range.offset + range.length - base) / blockSize)};

  if (embedSignature == kHfsPlusSignature || embedSignature == kHfsxSignature) {
    if (embedStart > map.totalBlocks || embedCount > map.totalBlocks - embedStart)
      return image.Damaged("the wrapped HFS+ volume runs past the end of the HFS volume");
    const VolumeRange embedded{base + uint64_t{embedStart} * blockSize,
                               uint64_t{embedCount} * blockSize};
    const uint16_t signature = SignatureAt(image, embedded.offset);
    // Checked here because ReadHfsPlusVolume reads its header without looking at the signature.
    if (signature != kHfsPlusSignature && signature != kHfsxSignature)
      return image.Damaged("the wrapped HFS+ volume has no volume header");
    return ReadHfsPlusVolume(image, embedded);
  }

  auto volume = ReadCatalogVolume(
      image, map, false, Fork{extentsLength, {}}, extentsRuns, Fork{catalogLength, {}},
      catalogRuns, [&](movie::ByteReader key, movie::ByteReader data, Catalog& catalog) {
        return ReadHfsCatalogRecord(image, key, data, catalog);
      });
  MOVIE_TRY(volume);
  // The root folder's name is preferred, and the one in this block is the fallback. The block
  // gives no script for it, hence 0.
  if (volume->name.empty()) volume->name = HfsName(image, name, 0, volume->readAsRoman);
  volume->offset = range.offset;
  return volume;
}

}  // namespace hfs
