// Macintosh disk images: HFS and HFS+ volumes, bare or behind an Apple Partition Map, on hybrid
// ISO 9660 discs or in Disk Copy 4.2 floppy images. Lists every file of every volume with its
// data and resource forks as ranges of the image file, so that a fork is read in place, without
// a temporary copy. Everything is read through movie::ByteReader; a damaged or hostile image
// fails with a reason that names the image and the defect.
#ifndef KESTRUNE_HFS_VOLUME_H
#define KESTRUNE_HFS_VOLUME_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "file.h"
#include "mac_text.h"
#include "result.h"

namespace hfs {

// Result codes of the File Manager for volumes: the bytes hold no Macintosh volume at all, or a
// volume whose structures are damaged (a B-tree, an extent, a record).
constexpr int16_t noMacDskErr = -57;
constexpr int16_t badMDBErr = -60;
// A kind of image this reader does not open (LZFSE chunks, an encrypted image): not damaged, and
// one inside another container is counted "not opened" there (unimpErr of the Toolbox).
constexpr int16_t notOpenedErr = -4;
constexpr int16_t memFullErr = -108;  // a fork larger than the cap ReadFork was given

// Caps on what an image may make us hold or walk.
constexpr std::size_t kMaxVolumes = 64;           // partitions of one image
constexpr std::size_t kMaxFiles = 200000;         // files of one volume
constexpr std::size_t kMaxFolders = 100000;       // folders of one volume
constexpr std::size_t kMaxFolderDepth = 100;      // folders between the root and a file
constexpr std::size_t kMaxExtentsPerFork = 65536;
constexpr std::size_t kMaxExtentsPerVolume = 1u << 22;  // all forks of one volume together

struct Extent {
  uint64_t offset = 0;  // bytes from the start of the image file
  uint64_t length = 0;
  bool operator==(const Extent&) const = default;
};
// The extents of a fork, in order, sum to exactly its length.
struct Fork {
  uint64_t length = 0;
  std::vector<Extent> extents;
};
struct VolumeFile {
  std::vector<std::string> folders;  // UTF-8 names of the folders from the root down, root excluded
  std::string name;                  // UTF-8 name as on the volume
  std::string macName;               // HFS: the name's bytes, as data references name it
  uint32_t type = 0, creator = 0;    // Finder type and creator ('MooV', 'TVOD')
  uint32_t created = 0, modified = 0;  // seconds since the start of 1904 (HFS: local time)
  Fork data, resource;
  uint32_t fileId = 0;               // catalog node id
};
// A file whose catalog record the volume lists but whose forks or folders cannot be read: a fork
// longer than its extents, an extent past the end of the volume, folders nested too deep or in a
// loop. The other files of the volume are read all the same.
struct DamagedFile {
  std::vector<std::string> folders;  // as far as they are known (none when they are the damage)
  std::string name;
  uint32_t type = 0, creator = 0;
  std::string reason;  // "disc.iso: \"clip\" data fork: an extent runs past the end of the volume"
};
struct Volume {
  std::string name;     // UTF-8
  bool plus = false;    // HFS+ or HFSX (also when wrapped in an HFS volume)
  // HFS: a name with bytes above 127 was read as Mac Roman, neither its Finder information nor
  // the reader's caller giving its script.
  bool readAsRoman = false;
  uint64_t offset = 0;  // where the volume starts in the image
  std::vector<VolumeFile> files;  // in catalog order: folder by folder, names sorted
  std::vector<DamagedFile> damaged;  // in catalog order
};

// The bytes of the disk image at path as ReadImage reads them: the file itself for a bare image
// (.iso, .toast, .img, Disk Copy 4.2), the user data of the data track of a raw CD rip (the
// .cue, or the .bin recognised by its sector sync pattern), or the disk of a UDIF image (.dmg),
// decoded a chunk at a time as it is read. Every kind is recognised by its content. Fails with a
// reason naming what cannot be read (an LZFSE chunk, an encrypted image, a .cue whose data file
// is missing or lies outside its folder).
struct ImageBytes {
  movie::File file;
  bool contained = false;  // a raw CD track or a UDIF disk, not the file itself
};
movie::Result<ImageBytes> OpenImage(const std::string& path);
// The disk of the UDIF image that `bytes` hold, wherever they lie in their host file (the data
// fork of a MacBinary file, a file on a volume): its chunks are read from where its block map
// puts them within these bytes. Nothing when they end in no UDIF trailer.
movie::Result<std::optional<movie::File>> OpenUdifWithin(movie::File& bytes);
// The disk of an NDIF (Disk Copy 6) image: its data fork and the bytes of its 'bcem' resource
// (the block map). Zero, raw and ADC chunks are read; the others are refused by name. Reasons
// start with shown, else the data fork's name.
movie::Result<movie::File> OpenNdif(movie::File dataFork, std::span<const uint8_t> blockMap,
                                    const std::string& shown = "");
// Whether this build reads the bzip2 chunks of UDIF images (it refuses them without libbz2).
bool ReadsBzip2Chunks();
// Apple Data Compression: decodes all of in into out, never past its end; the bytes written.
// badMDBErr, with what in the reason, for a stream that is cut off, copies from before its
// start or decodes to more than out holds.
movie::Result<std::size_t> DecodeAdc(std::span<const uint8_t> in, std::span<uint8_t> out,
                                     const std::string& what);

// Whether the first few KiB of the image look like a disk image ReadImage reads (a volume
// signature, a partition map, a Disk Copy 4.2 header). Looks at content only, never at names.
bool LooksLikeImage(movie::File& image);
// Every volume of the image with all its files. Fails with noMacDskErr when no volume is found
// and badMDBErr for a damaged one (its header, a B-tree, a record); a file read error passes
// through (ioErr, eofErr). A file whose own forks or folders are damaged is listed in the
// volume's damaged files instead, with the reason. HFS names are read in the script the Finder
// recorded for each, else in `encoding`, else in Mac Roman; HFS+ names are Unicode already.
movie::Result<std::vector<Volume>> ReadImage(
    movie::File& image, std::optional<movie::MacEncoding> encoding = std::nullopt);
// The bytes of a fork, read through its extents; memFullErr when the fork is longer than cap.
movie::Result<std::vector<uint8_t>> ReadFork(movie::File& image, const Fork& fork, uint64_t cap);

// ---------------------------------------------------------------------------------------------
// Names (names.cpp)

// Mac Roman bytes as UTF-8.
using movie::MacRomanToUtf8;
// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::span<const uint16_t> units);

}  // namespace hfs

#endif
