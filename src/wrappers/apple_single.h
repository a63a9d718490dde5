// AppleSingle and AppleDouble: the one reader of their entry tables, and the rewriting of an
// AppleDouble file without its resource fork. Layout, big-endian: magic (0x00051600 AppleSingle,
// 0x00051607 AppleDouble), version (0x00010000 or 0x00020000), 16 filler bytes (version 1: the
// home file system's name), the count of entries, then per entry its id, offset from the start
// of the file and length; the entries' bytes follow the table.
#ifndef KESTRUNE_MOVIE_SHAPES_APPLE_SINGLE_H
#define KESTRUNE_MOVIE_SHAPES_APPLE_SINGLE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result.h"
#include "shapes.h"

namespace movie {
constexpr uint32_t kAppleSingleMagic = 0x00051600;
constexpr uint32_t kAppleDoubleMagic = 0x00051607;
constexpr uint32_t kAppleResourceForkEntry = 2;
}  // namespace movie

namespace movie::shapes {

constexpr uint32_t kAppleVersion1 = 0x00010000;
constexpr uint32_t kAppleVersion2 = 0x00020000;
constexpr uint32_t kAppleDataForkEntry = 1;
constexpr uint32_t kAppleRealNameEntry = 3;
constexpr uint32_t kAppleCommentEntry = 4;
constexpr uint32_t kAppleFileDatesEntry = 8;
constexpr std::size_t kAppleDatesCreateModify = 8;  // of its 16 bytes: created, then modified
constexpr uint32_t kAppleFinderInfoEntry = 9;
constexpr std::size_t kAppleHeaderSize = 26;  // up to and including the count of entries
constexpr std::size_t kAppleEntrySize = 12;
// Writers store a handful of entries; a table claiming more than this is refused.
constexpr std::size_t kMaxAppleEntries = 256;

struct AppleEntry {
  uint32_t id = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct AppleTable {
  uint32_t magic = 0;
  uint32_t version = 0;
  std::array<uint8_t, 16> filler{};
  std::vector<AppleEntry> entries;  // in the order of the table

  bool isDouble() const { return magic == kAppleDoubleMagic; }
  // The entry with this id, or null.
  const AppleEntry* Find(uint32_t id) const;
  // Where the table ends and the entries' bytes may begin.
  std::size_t tableEnd() const { return kAppleHeaderSize + entries.size() * kAppleEntrySize; }
};

// Whether bytes start with the AppleSingle or AppleDouble magic number.
bool HasAppleMagic(std::span<const uint8_t> bytes);

// Parses the header and entry table at the start of head, the file's first bytes (the whole
// file will do), for a file of fileSize bytes. Refused with mapReadErr and a reason naming the
// file ("name: AppleDouble resource fork entry runs past the end of the file"): a cut-short
// header, another magic or version, a table past the end of the file or longer than
// kMaxAppleEntries, an id that comes twice, an entry outside the file or over the table.
Result<AppleTable> ParseAppleTable(std::span<const uint8_t> head, uint64_t fileSize,
                                   const std::string& name);
// Reads just the header and table of the input and parses them.
Result<AppleTable> ReadAppleTable(Input& input);

// Writes the AppleDouble (or AppleSingle) file in input, whose table is table, to out without
// its resource fork's bytes: the same table with the fork's entry left empty where the fork was
// (as macOS writes a ._ file without a resource fork), then every byte that followed the table
// except the fork's, so that Finder info, comment and the rest are kept byte for byte at their
// places. Entries after the fork move up by its length, and so does every file offset of the
// extended attributes macOS keeps in the Finder info entry ('ATTR') that points at or past the
// fork's end: the offsets of attributes in an entry that moves, and a total size that counted
// the fork's bytes, which then comes down to the rewritten file's length. An entry that shares
// bytes with the resource fork, or attributes whose table is damaged or points into the fork,
// is refused (mapReadErr); a file without a resource fork entry is written unchanged.
Status WriteAppleWithoutResourceFork(Input& input, const AppleTable& table, ByteSink& out);

}  // namespace movie::shapes

#endif
