// The layers under volume.h, one file each: where volumes sit in the image (partition_map.cpp),
// the B-tree shared by the catalog and extents files (btree.cpp), and the HFS and HFS+ volume
// readers (hfs_volume.cpp, hfsplus_volume.cpp). hfs_volume.cpp also holds what both readers
// share: allocation blocks to image ranges, overflow extents, folder paths.
#ifndef KESTRUNE_HFS_INTERNAL_H
#define KESTRUNE_HFS_INTERNAL_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "reader.h"
#include "volume.h"

namespace hfs {

constexpr uint16_t kHfsSignature = 0x4244;      // 'BD'
constexpr uint16_t kHfsPlusSignature = 0x482B;  // 'H+'
constexpr uint16_t kHfsxSignature = 0x4858;     // 'HX'
constexpr uint64_t kVolumeHeaderOffset = 1024;  // of the MDB or the HFS+ volume header
constexpr uint64_t kMaxBlockSize = 1u << 26;    // of an allocation block
constexpr uint8_t kDataFork = 0x00;
constexpr uint8_t kResourceFork = 0xFF;
constexpr uint32_t kRootParentId = 1;  // the parent of the root folder
constexpr uint32_t kRootFolderId = 2;
constexpr uint32_t kExtentsFileId = 3;
constexpr uint32_t kCatalogFileId = 4;
constexpr std::size_t kMaxOverflowRecords = 1u << 18;

// The image being read: its file, its length, the name reasons start with, and the encoding of
// HFS names the Finder gives no script for (none chosen: Mac Roman).
struct Image {
  movie::File& file;
  uint64_t size;
  std::string name;
  std::optional<movie::MacEncoding> encoding = std::nullopt;
  movie::Error Damaged(const std::string& what) const;
  // Reads out.size() bytes at offset, failing with badMDBErr (not eofErr) past the image's end.
  movie::Status ReadAt(uint64_t offset, std::span<uint8_t> out, const char* what) const;
};

// Reads out.size() bytes from offset of a fork, through its extents.
movie::Status ReadForkRange(const Image& image, const Fork& fork, uint64_t offset,
                            std::span<uint8_t> out, const std::string& what);

// A stretch of the image that holds one volume.
struct VolumeRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// partition_map.cpp: the volumes of the image, in order; noMacDskErr when there are none.
movie::Result<std::vector<VolumeRange>> FindVolumes(const Image& image);
// The big-endian signature 1024 bytes into a volume at offset, or 0.
uint16_t SignatureAt(const Image& image, uint64_t offset);

// btree.cpp -----------------------------------------------------------------------------------

constexpr uint32_t kMaxTreeNodes = 1u << 22;  // nodes of one B-tree file
constexpr uint32_t kMaxTreeDepth = 16;
constexpr uint32_t kMaxLeafRecords = 1u << 21;  // leaf records walked in one tree

// A B-tree file (catalog or extents) read node by node through its fork.
class BTree {
 public:
  // Reads the header node. plus: keys have 16-bit lengths (HFS+), else 8-bit (HFS).
  static movie::Result<BTree> Open(const Image& image, Fork fork, bool plus, std::string name);
  // Calls visit with the key (after its length) and the data of every leaf record, in key
  // order: descends from the root along the first records to the first leaf, then follows the
  // leaf chain. A cycle, a node past the file, a node of the wrong kind or height, or a record
  // out of its node is an error.
  movie::Status ForEachLeafRecord(
      const std::function<movie::Status(movie::ByteReader key, movie::ByteReader data)>& visit)
      const;

 private:
  struct Node {
    int8_t kind = 0;
    uint8_t height = 0;
    uint32_t next = 0;
    std::vector<std::span<const uint8_t>> records;
  };
  movie::Status ReadNode(uint32_t number, std::vector<uint8_t>& bytes, Node& node) const;
  movie::Status SplitRecord(std::span<const uint8_t> record, bool index, movie::ByteReader& key,
                            movie::ByteReader& data) const;
  movie::Error Damaged(const std::string& what) const;

  const Image* image_ = nullptr;
  Fork fork_;
  bool plus_ = false;
  std::string name_;
  uint32_t nodeSize_ = 0;
  uint32_t totalNodes_ = 0;
  uint32_t rootNode_ = 0;
  uint32_t treeDepth_ = 0;
  uint32_t maxKeyLength_ = 0;
  bool variableIndexKeys_ = false;
};

// hfs_volume.cpp: shared by both readers ------------------------------------------------------

// Allocation block n of a volume lies at base + n * blockSize of the image.
struct BlockMap {
  uint64_t base;
  uint64_t blockSize;
  uint64_t totalBlocks;  // as many as the volume has and its range of the image holds
};
using Runs = std::vector<std::pair<uint32_t, uint32_t>>;  // (first allocation block, count)
constexpr std::size_t kHfsRunsPerRecord = 3;
constexpr std::size_t kPlusRunsPerRecord = 8;
// Reads n (first block, count) pairs: 32-bit (HFS+) when wide, else 16-bit (HFS).
bool ReadRuns(movie::ByteReader& r, std::size_t n, bool wide, Runs& runs);
// Overflow extents by (file id, fork type, first block of the fork): the runs of one record.
using OverflowExtents = std::map<std::tuple<uint32_t, uint8_t, uint32_t>, Runs>;

// The fork of fork.length bytes: the runs of its catalog record (or volume header), then those
// of the overflow records of (fileId, forkType), each starting where the runs before it ended.
movie::Status CollectFork(const Image& image, const BlockMap& map, const OverflowExtents& overflow,
                          uint32_t fileId, uint8_t forkType, const Runs& firstRuns, Fork& fork,
                          const std::string& what);
// The records of an extents file; plus for the HFS+ key and record layout.
movie::Result<OverflowExtents> ReadOverflowExtents(const Image& image, const Fork& fork, bool plus,
                                                   const std::string& name);

struct FolderEntry {
  uint32_t parent;
  std::string name;
};
// A file record of the catalog, before its folder path and extents are known.
struct CatalogFile {
  uint32_t parent = 0;
  VolumeFile file;  // name, type, creator, file id and fork lengths filled in
  Runs dataRuns, resourceRuns;
};
// What a catalog walk collects.
struct Catalog {
  std::string volumeName;
  bool readAsRoman = false;  // a name above ASCII read as Mac Roman, no script given (HfsName)
  std::map<uint32_t, FolderEntry> folders;  // folder id to (parent id, name)
  std::map<uint32_t, FolderEntry> threads;  // the same from folder thread records (HFS+)
  std::vector<CatalogFile> files;
  movie::Status AddFolder(const Image& image, uint32_t parent, uint32_t id, std::string name);
  movie::Status AddFile(const Image& image, CatalogFile file);
};
// The files of the catalog with their folder paths and all their extents, into volume.files;
// those whose folders or extents are damaged into volume.damaged.
movie::Status ResolveFiles(const Image& image, const BlockMap& map, const OverflowExtents& overflow,
                           Catalog& catalog, Volume& volume);

// The steps both volume kinds share: the extents file, the catalog file through it, each leaf
// record of the catalog through read, then the files with their folders and extents.
using CatalogRecordReader =
    std::function<movie::Status(movie::ByteReader key, movie::ByteReader data, Catalog& catalog)>;
movie::Result<Volume> ReadCatalogVolume(const Image& image, const BlockMap& map, bool plus,
                                        Fork extentsFork, const Runs& extentsRuns,
                                        Fork catalogFork, const Runs& catalogRuns,
                                        const CatalogRecordReader& read);

// names.cpp: an HFS name (its bytes), read in the encoding of the script its Finder information
// gives (0: none), else in the image's encoding; without either in Mac Roman, which sets
// readAsRoman when the name holds a byte above 127.
std::string HfsName(const Image& image, std::span<const uint8_t> name, uint8_t script,
                    bool& readAsRoman);

// The volume readers. An HFS volume that wraps an HFS+ volume gives the HFS+ volume.
movie::Result<Volume> ReadHfsVolume(const Image& image, const VolumeRange& range);
movie::Result<Volume> ReadHfsPlusVolume(const Image& image, const VolumeRange& range);

}  // namespace hfs

#endif
