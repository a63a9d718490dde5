// The resource fork reader (see resource_fork.h). Layout, all big-endian:
//   header (16 bytes): data offset, map offset, data length, map length;
//   map: a copy of the header, next-map handle, file reference, attributes (24 bytes), then the
//     type list offset (+24) and name list offset (+26), both from the start of the map;
//   type list: count of types minus one (0xFFFF: none), then 8-byte entries of type, count of
//     references minus one, and reference list offset from the start of the type list;
//   reference entry (12 bytes): id, name offset from the name list (0xFFFF: unnamed), an
//     attributes byte with a 3-byte data offset from the start of the resource data, a handle;
//   each resource's data: a 4-byte length, then the bytes.
#include "resource_fork.h"

#include <algorithm>
#include <new>

#include "atoms.h"
#include "file.h"
#include "reasons.h"
#include "result_codes.h"
#include "reader.h"
#include "apple_single.h"

namespace movie {
namespace {

constexpr std::size_t kForkHeaderSize = 16;
constexpr std::size_t kMapHeaderSize = 28;  // up to and including the name list offset
constexpr std::size_t kTypeEntrySize = 8;
constexpr std::size_t kReferenceEntrySize = 12;
constexpr uint16_t kNoName = 0xFFFF;
// Reference lists may overlap, so the map's size alone does not bound the count.
constexpr std::size_t kMaxResourceCount = 65536;

// A reader over the bytes of r from offset to its end; false when offset lies beyond it.
bool TailFrom(const ByteReader& r, std::size_t offset, ByteReader& out) {
  return r.Slice(offset, r.size() - std::min(offset, r.size()), out);
}

std::string ResourceText(uint32_t type, int16_t id) {
  return "resource '" + FourCCText(type) + "' " + std::to_string(id);
}

// The range of the resource fork entry of an AppleDouble / AppleSingle file; an empty range
// when it has none (a file without a resource fork).
Result<std::span<const uint8_t>> AppleResourceEntry(std::span<const uint8_t> file,
                                                    const std::string& name) {
  auto table = shapes::ParseAppleTable(file, file.size(), name);
  MOVIE_TRY(table);
  const shapes::AppleEntry* entry = table->Find(kAppleResourceForkEntry);
  if (!entry) return std::span<const uint8_t>();
  return file.subspan(entry->offset, entry->length);  // inside the file: the table checks it
}

}  // namespace

Result<ResourceFork> ResourceFork::Read(const std::string& path) {
  auto file = File::Open(path, File::Mode::kRead);
  MOVIE_TRY(file);
  return Read(*file, BaseName(path));
}

Result<ResourceFork> ResourceFork::Read(File& file, const std::string& name) {
  auto size = file.Size();
  MOVIE_TRY(size);
  if (*size > kMaxMetadataSize)
    return Fail(memFullErr,
                name + ": " + LargerThanCap("resource fork", *size, kMaxMetadataSize));
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(*size));
  } catch (const std::bad_alloc&) {
    return Fail(memFullErr, name + ": " + NotEnoughMemoryToRead("the resource fork"));
  }
  MOVIE_TRY(file.ReadExactAt(0, bytes));
  return Parse(std::move(bytes), name);
}

Result<ResourceFork> ResourceFork::Parse(std::vector<uint8_t> bytes, const std::string& name) {
  ResourceFork fork(std::move(bytes), name);
  std::span<const uint8_t> whole(fork.bytes_);
  std::span<const uint8_t> raw = whole;
  if (whole.size() >= 4) {
    uint32_t magic = LoadU32BE(whole.data());
    if (magic == kAppleSingleMagic || magic == kAppleDoubleMagic) {
      auto entry = AppleResourceEntry(whole, name);
      MOVIE_TRY(entry);
      raw = *entry;
    }
  }
  if (raw.empty()) return fork;  // no resource fork at all: no resources
  MOVIE_TRY(fork.ParseFork(static_cast<std::size_t>(raw.data() - whole.data()), raw.size()));
  return fork;
}

Error ResourceFork::Damaged(const std::string& defect) const {
  return Fail(mapReadErr, name_ + ": " + defect);
}

Status ResourceFork::ParseFork(std::size_t forkStart, std::size_t forkLength) {
  ByteReader fork;
  (void)ByteReader(bytes_).Slice(forkStart, forkLength, fork);  // a range of bytes_ by origin
  uint32_t dataOffset = 0, mapOffset = 0, dataLength = 0, mapLength = 0;
  if (fork.size() < kForkHeaderSize)
    return Damaged("too short for a resource fork header (" + std::to_string(fork.size()) +
                   " bytes)");
  (void)(fork.ReadU32BE(dataOffset) && fork.ReadU32BE(mapOffset) && fork.ReadU32BE(dataLength) &&
         fork.ReadU32BE(mapLength));
  ByteReader data, map;
  if (!fork.Slice(dataOffset, dataLength, data))
    return Damaged("resource data runs past the end of the file");
  if (!fork.Slice(mapOffset, mapLength, map))
    return Damaged("resource map runs past the end of the file");
  dataStart_ = forkStart + dataOffset;
  dataLength_ = dataLength;
  return ParseMap(map.bytes());
}

Status ResourceFork::ParseMap(std::span<const uint8_t> mapBytes) {
  ByteReader map(mapBytes);
  if (map.size() < kMapHeaderSize + 2)
    return Damaged("resource map is too short (" + std::to_string(map.size()) + " bytes)");
  uint16_t typeListOffset = LoadU16BE(mapBytes.data() + 24);
  uint16_t nameListOffset = LoadU16BE(mapBytes.data() + 26);
  ByteReader typeList;
  uint16_t storedTypeCount = 0;
  if (!TailFrom(map, typeListOffset, typeList) || !typeList.ReadU16BE(storedTypeCount))
    return Damaged("type list lies outside the resource map");
  const std::size_t typeCount = (storedTypeCount + 1u) & 0xFFFFu;  // 0xFFFF: no types
  if (typeList.remaining() / kTypeEntrySize < typeCount)
    return Damaged("type list runs past the end of the resource map");
  ByteReader names;
  const bool namesInMap = TailFrom(map, nameListOffset, names);

  for (std::size_t t = 0; t < typeCount; ++t) {
    uint32_t type = 0;
    uint16_t storedCount = 0, referenceOffset = 0;
    (void)(typeList.ReadU32BE(type) && typeList.ReadU16BE(storedCount) &&
           typeList.ReadU16BE(referenceOffset));  // room checked above
    const std::size_t count = storedCount + 1u;
    ByteReader refs;
    if (!typeList.Slice(referenceOffset, count * kReferenceEntrySize, refs))
      return Damaged("reference list of '" + FourCCText(type) +
                     "' runs past the end of the resource map");
    if (count > kMaxResourceCount - resources_.size())
      return Damaged("resource map lists more than " + std::to_string(kMaxResourceCount) +
                     " resources");
    for (std::size_t i = 0; i < count; ++i) {
      MOVIE_TRY(ParseReference(type, refs, namesInMap ? &names : nullptr));
    }
  }
  return Ok();
}

Status ResourceFork::ParseReference(uint32_t type, ByteReader& refs, const ByteReader* names) {
  Resource res;
  res.type = type;
  uint16_t id = 0, nameOffset = 0;
  uint32_t attributesAndOffset = 0, handle = 0;
  (void)(refs.ReadU16BE(id) && refs.ReadU16BE(nameOffset) && refs.ReadU32BE(attributesAndOffset) &&
         refs.ReadU32BE(handle));  // the list's size was checked
  res.id = static_cast<int16_t>(id);
  res.attributes = static_cast<uint8_t>(attributesAndOffset >> 24);
  res.dataOffset = attributesAndOffset & 0x00FFFFFFu;
  if (nameOffset != kNoName) {
    ByteReader name;
    uint8_t length = 0;
    std::span<const uint8_t> text;
    if (!names || !TailFrom(*names, nameOffset, name) || !name.ReadU8(length) ||
        !name.ReadSpan(length, text))
      return Damaged("name of " + ResourceText(res.type, res.id) +
                     " runs past the end of the resource map");
    res.name.emplace(text.begin(), text.end());
  }
  resources_.push_back(std::move(res));
  return Ok();
}

const Resource* ResourceFork::First(uint32_t type) const {
  for (const Resource& r : resources_) {
    if (r.type == type) return &r;
  }
  return nullptr;
}

const Resource* ResourceFork::Find(uint32_t type, int16_t id) const {
  for (const Resource& r : resources_) {
    if (r.type == type && r.id == id) return &r;
  }
  return nullptr;
}

Result<std::span<const uint8_t>> ResourceFork::Data(const Resource& resource) const {
  ByteReader data(std::span<const uint8_t>(bytes_).subspan(dataStart_, dataLength_));
  uint32_t length = 0;
  std::span<const uint8_t> bytes;
  if (!data.Seek(resource.dataOffset) || !data.ReadU32BE(length) || !data.ReadSpan(length, bytes))
    return Fail(eofErr, name_ + ": data of " + ResourceText(resource.type, resource.id) +
                            " runs past the end of the resource data");
  return bytes;
}

}  // namespace movie
