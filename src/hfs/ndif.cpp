// NDIF images (Disk Copy 6): the data fork holds the chunks, the 'bcem' resource the block map:
// a 128-byte header (version, file system, Str63 name, the disk's sectors, the most sectors a
// chunk holds, an offset added to every chunk's, a checksum, segment and encryption words, the
// chunk count), then 12-byte entries: the first sector (24 bits), the type, and where the chunk
// is stored. A chunk ends where the next begins; the last entry (type 0xFF) ends the disk.
#include "containers.h"

namespace hfs {
namespace {

constexpr std::size_t kBcemHeaderSize = 128;
constexpr std::size_t kBcemEntrySize = 12;
constexpr uint8_t kNdifZero = 0x00;
constexpr uint8_t kNdifRaw = 0x02;
constexpr uint8_t kNdifKenCode = 0x80;
constexpr uint8_t kNdifRle = 0x81;
constexpr uint8_t kNdifLzh = 0x82;
constexpr uint8_t kNdifAdc = 0x83;
constexpr uint8_t kNdifStuffIt = 0xF0;
constexpr uint8_t kNdifEnd = 0xFF;

const char* RefusedKind(uint8_t type) {
  switch (type) {
    case kNdifKenCode: return "KenCode";
    case kNdifRle: return "RLE";
    case kNdifLzh: return "LZH";
    case kNdifStuffIt: return "StuffIt";
    default: return nullptr;
  }
}

}  // namespace

movie::Result<movie::File> OpenNdif(movie::File dataFork, std::span<const uint8_t> blockMap,
                                    const std::string& shown) {
  const std::string what = shown.empty() ? movie::BaseName(dataFork.path()) : shown;
  const auto damaged = [&](const std::string& how) {
    return movie::Fail(badMDBErr, what + ": its block map " + how);
  };
  movie::ByteReader r(blockMap);
  uint32_t sectors = 0, dataOffset = 0, encrypted = 0, count = 0;
  if (!r.Seek(68) || !r.ReadU32BE(sectors) || !r.Skip(4) || !r.ReadU32BE(dataOffset) ||
      !r.Seek(116) || !r.ReadU32BE(encrypted) || !r.Skip(4) || !r.ReadU32BE(count))
    return damaged("is cut off");
  if (encrypted != 0)
    return movie::Fail(notOpenedErr, what + ": an encrypted disk image, which is not read");
  if (count > r.remaining() / kBcemEntrySize) return damaged("claims more chunks than it holds");
  if (count > kMaxChunks) return damaged("has more than " + std::to_string(kMaxChunks) + " chunks");
  struct Entry {
    uint32_t sector;
    uint8_t type;
    uint32_t offset, length;
  };
  std::vector<Entry> entries(count);
  for (Entry& e : entries) {
    uint32_t word = 0;
    if (!r.ReadU32BE(word) || !r.ReadU32BE(e.offset) || !r.ReadU32BE(e.length))
      return damaged("is cut off");
    e.sector = word >> 8;
    e.type = static_cast<uint8_t>(word);
  }
  std::vector<Chunk> chunks;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.type == kNdifEnd) break;
    const uint32_t next = i + 1 < entries.size() ? entries[i + 1].sector : sectors;
    if (next < e.sector) return damaged("lists its chunks out of order");
    Chunk chunk;
    chunk.start = uint64_t{e.sector} * kDiskSectorSize;
    chunk.length = uint64_t{next - e.sector} * kDiskSectorSize;
    chunk.stored = uint64_t{dataOffset} + e.offset;
    chunk.storedLength = e.length;
    switch (e.type) {
      case kNdifZero: chunk.kind = Chunk::Kind::kZero; break;
      case kNdifRaw: chunk.kind = Chunk::Kind::kRaw; break;
      case kNdifAdc: chunk.kind = Chunk::Kind::kAdc; break;
      default: {
        if (const char* name = RefusedKind(e.type))
          return movie::Fail(badMDBErr, what + ": its chunks are compressed with " +
                                            std::string(name) + ", which is not read (ADC is)");
        return damaged("has a chunk of unknown type " + std::to_string(e.type));
      }
    }
    chunks.push_back(chunk);
  }
  return ChunkedDisk(std::move(dataFork), std::move(chunks), what);
}

}  // namespace hfs
