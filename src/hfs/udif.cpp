// UDIF images (.dmg): a 512-byte 'koly' trailer at the end of the file points at an XML property
// list whose resource-fork dictionary holds the block map, one 'blkx' entry a partition: base64
// 'mish' data, a header and then 40-byte chunk entries (type, comment, first sector and sector
// count relative to the entry's own first sector, and where the chunk is stored in the data
// fork). The disk those entries describe is read through the chunk table of chunks.cpp.
#include <array>
#include <cstring>

#include "containers.h"

namespace hfs {
namespace {

constexpr std::size_t kTrailerSize = 512;
constexpr uint32_t kKolySignature = movie::FourCC("koly");
constexpr uint32_t kMishSignature = movie::FourCC("mish");
constexpr std::size_t kMishHeaderSize = 204;
constexpr std::size_t kMishChunkSize = 40;
constexpr uint64_t kMaxPropertyListSize = 64u << 20;

constexpr uint32_t kChunkZeroFill = 0x00000000;
constexpr uint32_t kChunkRaw = 0x00000001;
constexpr uint32_t kChunkIgnored = 0x00000002;  // free space, read as zeros
constexpr uint32_t kChunkAdc = 0x80000004;
constexpr uint32_t kChunkZlib = 0x80000005;
constexpr uint32_t kChunkBzip2 = 0x80000006;
constexpr uint32_t kChunkLzfse = 0x80000007;
constexpr uint32_t kChunkComment = 0x7FFFFFFE;
constexpr uint32_t kChunkTerminator = 0xFFFFFFFF;

constexpr char kEncryptedV2[] = "encrcdsa";  // at the start of an encrypted image
constexpr char kEncryptedV1[] = "cdsaencr";  // at its end

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 text (white space between its characters, '=' at its end) as bytes.
std::optional<std::vector<uint8_t>> Base64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int have = 0;
  bool ended = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ended = true;
      continue;
    }
    const int value = Base64Value(c);
    if (value < 0 || ended) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out.push_back(static_cast<uint8_t>(bits >> have));
    }
  }
  return out;
}

// The text of every <data> element in the array that follows <key>blkx</key>.
std::optional<std::vector<std::string_view>> BlkxData(std::string_view plist) {
  const std::size_t key = plist.find("<key>blkx</key>");
  if (key == std::string_view::npos) return std::nullopt;
  const std::size_t open = plist.find("<array>", key);
  const std::size_t close = plist.find("</array>", key);
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  std::vector<std::string_view> data;
  for (std::size_t at = open; ;) {
    const std::size_t start = plist.find("<data>", at);
    if (start == std::string_view::npos || start > close) break;
    const std::size_t end = plist.find("</data>", start);
    if (end == std::string_view::npos || end > close) return std::nullopt;
    data.push_back(plist.substr(start + 6, end - start - 6));
    at = end;
  }
  return data;
}

movie::Status AddMishChunks(std::span<const uint8_t> mish, uint64_t dataForkOffset,
                            std::vector<Chunk>& chunks, const std::string& what) {
  const auto damaged = [&](const std::string& how) {
    return movie::Fail(badMDBErr, what + ": a block map entry " + how);
  };
  movie::ByteReader r(mish);
  uint32_t signature = 0, version = 0, count = 0;
  uint64_t firstSector = 0, sectorCount = 0, dataOffset = 0;
  if (!r.ReadU32BE(signature) || !r.ReadU32BE(version) || !r.ReadU64BE(firstSector) ||
      !r.ReadU64BE(sectorCount) || !r.ReadU64BE(dataOffset) || !r.Seek(kMishHeaderSize - 4) ||
      !r.ReadU32BE(count))
    return damaged("is cut off");
  if (signature != kMishSignature) return damaged("has no 'mish' signature");
  if (count > r.remaining() / kMishChunkSize) return damaged("claims more chunks than it holds");
  if (chunks.size() + count > kMaxChunks)
    return damaged("makes more than " + std::to_string(kMaxChunks) + " chunks");
  const uint64_t maxSector = UINT64_MAX / kDiskSectorSize;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type = 0, comment = 0;
    uint64_t sector = 0, sectors = 0, stored = 0, storedLength = 0;
    if (!r.ReadU32BE(type) || !r.ReadU32BE(comment) || !r.ReadU64BE(sector) ||
        !r.ReadU64BE(sectors) || !r.ReadU64BE(stored) || !r.ReadU64BE(storedLength))
      return damaged("is cut off");
    Chunk chunk;
    switch (type) {
      case kChunkComment:
      case kChunkTerminator: continue;
      case kChunkZeroFill:
      case kChunkIgnored: chunk.kind = Chunk::Kind::kZero; break;
      case kChunkRaw: chunk.kind = Chunk::Kind::kRaw; break;
      case kChunkAdc: chunk.kind = Chunk::Kind::kAdc; break;
      case kChunkZlib: chunk.kind = Chunk::Kind::kZlib; break;
      case kChunkBzip2: chunk.kind = Chunk::Kind::kBzip2; break;
      case kChunkLzfse:
        return movie::Fail(notOpenedErr, what + ": its chunks are compressed with LZFSE, which "
                                             "is not read (zlib, bzip2 and ADC are)");
      default: {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", type);
        return damaged("has a chunk of unknown type " + std::string(hex));
      }
    }
    if (firstSector > maxSector || sector > maxSector - firstSector ||
        sectors > maxSector - firstSector - sector)
      return damaged("has a chunk past any disk");
    chunk.start = (firstSector + sector) * kDiskSectorSize;
    chunk.length = sectors * kDiskSectorSize;
    if (dataOffset > UINT64_MAX - dataForkOffset || stored > UINT64_MAX - dataForkOffset - dataOffset)
      return damaged("has a chunk stored past any file");
    chunk.stored = dataForkOffset + dataOffset + stored;
    chunk.storedLength = storedLength;
    chunks.push_back(chunk);
  }
  (void)version;
  (void)sectorCount;
  return movie::Ok();
}

}  // namespace

bool HasUdifTrailer(movie::File& image) {
  auto size = image.Size();
  if (!size.ok() || *size < kTrailerSize) return false;
  std::array<uint8_t, 8> head{}, tail{};
  if (image.ReadExactAt(0, head).ok() && std::memcmp(head.data(), kEncryptedV2, 8) == 0) return true;
  if (image.ReadExactAt(*size - 8, tail).ok() && std::memcmp(tail.data(), kEncryptedV1, 8) == 0)
    return true;
  std::array<uint8_t, 4> signature{};
  return image.ReadExactAt(*size - kTrailerSize, signature).ok() &&
         movie::LoadU32BE(signature.data()) == kKolySignature;
}

movie::Result<movie::File> OpenUdif(movie::File image) {
  const std::string what = movie::BaseName(image.path());
  auto size = image.Size();
  MOVIE_TRY(size);
  std::array<uint8_t, 8> head{}, tail{};
  if (*size >= 8 && image.ReadExactAt(0, head).ok() && image.ReadExactAt(*size - 8, tail).ok() &&
      (std::memcmp(head.data(), kEncryptedV2, 8) == 0 || std::memcmp(tail.data(), kEncryptedV1, 8) == 0))
    return movie::Fail(notOpenedErr, what + ": an encrypted disk image, which is not read "
                                         "(decrypt it with its password first)");
  if (*size < kTrailerSize) return movie::Fail(noMacDskErr, what + ": no UDIF trailer");
  std::array<uint8_t, kTrailerSize> trailer{};
  MOVIE_TRY(image.ReadExactAt(*size - kTrailerSize, trailer));
  movie::ByteReader r(trailer);
  uint32_t signature = 0;
  uint64_t dataForkOffset = 0, xmlOffset = 0, xmlLength = 0;
  if (!r.ReadU32BE(signature) || signature != kKolySignature || !r.Seek(24) ||
      !r.ReadU64BE(dataForkOffset) || !r.Seek(216) || !r.ReadU64BE(xmlOffset) ||
      !r.ReadU64BE(xmlLength))
    return movie::Fail(noMacDskErr, what + ": no UDIF trailer");
  if (xmlLength == 0)
    return movie::Fail(badMDBErr, what + ": a UDIF image without a property list (its block map "
                                         "in a resource fork is not read)");
  if (xmlLength > kMaxPropertyListSize)
    return movie::Fail(badMDBErr, what + ": a property list of " + std::to_string(xmlLength) +
                                      " bytes is over the cap of " +
                                      std::to_string(kMaxPropertyListSize));
  if (xmlOffset > *size || xmlLength > *size - xmlOffset)
    return movie::Fail(badMDBErr, what + ": its property list lies past the end of the image");
  std::vector<uint8_t> xml(static_cast<std::size_t>(xmlLength));
  MOVIE_TRY(image.ReadExactAt(xmlOffset, xml));
  const std::string_view plist(reinterpret_cast<const char*>(xml.data()), xml.size());
  const auto entries = BlkxData(plist);
  if (!entries) return movie::Fail(badMDBErr, what + ": its property list has no 'blkx' block map");
  std::vector<Chunk> chunks;
  for (std::string_view text : *entries) {
    const auto mish = Base64(text);
    if (!mish) return movie::Fail(badMDBErr, what + ": a block map entry is not base64");
    MOVIE_TRY(AddMishChunks(*mish, dataForkOffset, chunks, what));
  }
  return ChunkedDisk(std::move(image), std::move(chunks), what);
}

movie::Result<std::optional<movie::File>> OpenUdifWithin(movie::File& bytes) {
  if (!HasUdifTrailer(bytes)) return std::optional<movie::File>();
  auto size = bytes.Size();
  MOVIE_TRY(size);
  auto view = movie::File::OpenRanges(bytes, {{0, *size}});
  MOVIE_TRY(view);
  auto disk = OpenUdif(std::move(*view));
  MOVIE_TRY(disk);
  return std::optional<movie::File>(std::move(*disk));
}

}  // namespace hfs
