// The AppleSingle / AppleDouble entry table (see apple_single.h) and the AppleSingle shape: the
// forks are entries 1 and 2 of the file, ranges of it, so nothing needs copying.
#include "apple_single.h"

#include <algorithm>
#include <vector>

#include "result_codes.h"
#include "reader.h"

namespace movie::shapes {
namespace {

constexpr std::size_t kFinderInfoTypeCreatorFlags = 10;  // type, creator, flags: the first bytes
// A Macintosh name is at most 255 bytes; a longer real name entry is cut there.
constexpr std::size_t kMaxRealNameLength = 255;

std::string AppleKind(uint32_t magic) {
  return magic == kAppleDoubleMagic ? "AppleDouble" : "AppleSingle";
}

std::string EntryName(uint32_t id) {
  switch (id) {
    case kAppleDataForkEntry: return "data fork";
    case kAppleResourceForkEntry: return "resource fork";
    case kAppleRealNameEntry: return "real name";
    case kAppleCommentEntry: return "comment";
    case kAppleFinderInfoEntry: return "Finder info";
    default: return "id " + std::to_string(id);
  }
}

Error Damaged(const std::string& name, uint32_t magic, const std::string& defect) {
  return Fail(mapReadErr, name + ": " + AppleKind(magic) + " " + defect);
}

Status CheckEntry(const AppleEntry& e, const AppleTable& table, uint64_t fileSize,
                  const std::string& name) {
  if (e.offset > fileSize || e.length > fileSize - e.offset)
    return Damaged(name, table.magic, EntryName(e.id) + " entry runs past the end of the file");
  if (e.length != 0 && e.offset < table.tableEnd())
    return Damaged(name, table.magic, EntryName(e.id) + " entry overlaps the entry table");
  return Ok();
}

Result<Bid> BidAppleSingle(Input& input) {
  uint8_t magic[4];
  if (input.size() < sizeof magic) return Bid::kNone;
  MOVIE_TRY(input.ReadAt(0, magic));
  if (!HasAppleMagic(magic)) return Bid::kNone;
  // Damaged past the magic: still only this shape could have written it; reading says why.
  return ReadAppleTable(input).ok() ? Bid::kChecked : Bid::kPlausible;
}

ByteRange RangeOf(const AppleTable& table, uint32_t id) {
  const AppleEntry* e = table.Find(id);
  return e ? ByteRange{e->offset, e->length} : ByteRange{};
}

Result<Forks> ReadAppleSingle(Input& input, ForkSink&) {
  auto table = ReadAppleTable(input);
  MOVIE_TRY(table);
  Forks forks;
  forks.data = RangeOf(*table, kAppleDataForkEntry);
  forks.resource = RangeOf(*table, kAppleResourceForkEntry);
  if (const AppleEntry* name = table->Find(kAppleRealNameEntry)) {
    std::string text(std::min<std::size_t>(name->length, kMaxRealNameLength), '\0');
    MOVIE_TRY(input.ReadAt(name->offset, std::span(reinterpret_cast<uint8_t*>(text.data()),
                                                   text.size())));
    forks.info.name = std::move(text);
  }
  if (const AppleEntry* info = table->Find(kAppleFinderInfoEntry);
      info && info->length >= kFinderInfoTypeCreatorFlags) {
    uint8_t bytes[kFinderInfoTypeCreatorFlags];
    MOVIE_TRY(input.ReadAt(info->offset, bytes));
    forks.info.type = LoadU32BE(bytes);
    forks.info.creator = LoadU32BE(bytes + 4);
    forks.info.finderFlags = LoadU16BE(bytes + 8);
  }
  // The dates entry counts seconds from the start of 2000 (GMT), signed; a Macintosh from 1904.
  if (const AppleEntry* dates = table->Find(kAppleFileDatesEntry);
      dates && dates->length >= kAppleDatesCreateModify) {
    uint8_t bytes[kAppleDatesCreateModify];
    MOVIE_TRY(input.ReadAt(dates->offset, bytes));
    constexpr int64_t kSeconds1904To2000 = 3029529600;
    const auto toMac = [](uint32_t stored) {
      const int64_t mac = kSeconds1904To2000 + static_cast<int32_t>(stored);
      return mac > 0 && mac <= 0xFFFFFFFF ? static_cast<uint32_t>(mac) : 0u;
    };
    forks.info.created = toMac(LoadU32BE(bytes));
    forks.info.modified = toMac(LoadU32BE(bytes + 4));
  }
  return forks;
}

}  // namespace

const InputShape kAppleSingleShape = {"AppleSingle", BidAppleSingle, ReadAppleSingle};

const AppleEntry* AppleTable::Find(uint32_t id) const {
  for (const AppleEntry& e : entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

bool HasAppleMagic(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  const uint32_t magic = LoadU32BE(bytes.data());
  return magic == kAppleSingleMagic || magic == kAppleDoubleMagic;
}

Result<AppleTable> ParseAppleTable(std::span<const uint8_t> head, uint64_t fileSize,
                                   const std::string& name) {
  ByteReader r(head);
  AppleTable table;
  uint16_t count = 0;
  std::span<const uint8_t> filler;
  if (!r.ReadU32BE(table.magic))
    return Fail(mapReadErr, name + ": too short for an AppleSingle or AppleDouble header");
  if (table.magic != kAppleSingleMagic && table.magic != kAppleDoubleMagic)
    return Fail(mapReadErr, name + ": not an AppleSingle or AppleDouble file");
  if (!r.ReadU32BE(table.version) || !r.ReadSpan(table.filler.size(), filler) ||
      !r.ReadU16BE(count))
    return Damaged(name, table.magic, "header is cut short");
  std::copy(filler.begin(), filler.end(), table.filler.begin());
  if (table.version != kAppleVersion1 && table.version != kAppleVersion2)
    return Damaged(name, table.magic,
                   "version " + std::to_string(table.version >> 16) +
                       " is not one this tool reads");
  if (fileSize < kAppleHeaderSize || count > (fileSize - kAppleHeaderSize) / kAppleEntrySize)
    return Damaged(name, table.magic, "entry list runs past the end of the file");
  if (count > kMaxAppleEntries)
    return Damaged(name, table.magic,
                   "lists " + std::to_string(count) + " entries, more than the " +
                       std::to_string(kMaxAppleEntries) + " this tool reads");
  if (count > r.remaining() / kAppleEntrySize)
    return Damaged(name, table.magic, "entry list is cut short");
  table.entries.resize(count);
  for (AppleEntry& e : table.entries) {
    (void)(r.ReadU32BE(e.id) && r.ReadU32BE(e.offset) && r.ReadU32BE(e.length));  // room checked
  }
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    const AppleEntry& e = table.entries[i];
    MOVIE_TRY(CheckEntry(e, table, fileSize, name));
    if (table.Find(e.id) != &e)
      return Damaged(name, table.magic, EntryName(e.id) + " entry comes twice");
  }
  return table;
}

Result<AppleTable> ReadAppleTable(Input& input) {
  std::vector<uint8_t> head(static_cast<std::size_t>(
      std::min<uint64_t>(input.size(), kAppleHeaderSize)));
  MOVIE_TRY(input.ReadAt(0, head));
  if (head.size() == kAppleHeaderSize) {
    // The table's length is checked against the file before anything more is read.
    const std::size_t count = std::min<std::size_t>(LoadU16BE(head.data() + 24), kMaxAppleEntries);
    const uint64_t want =
        std::min<uint64_t>(input.size(), kAppleHeaderSize + count * kAppleEntrySize);
    head.resize(static_cast<std::size_t>(want));
    MOVIE_TRY(input.ReadAt(kAppleHeaderSize, std::span(head).subspan(kAppleHeaderSize)));
  }
  return ParseAppleTable(head, input.size(), input.name());
}

namespace {

// The extended attributes macOS keeps in the Finder info entry of a ._ file: 32 bytes of Finder
// info, 2 bytes of padding, then an 'ATTR' header (magic, debug tag, total size, data start,
// data length, 12 reserved bytes, flags, count of attributes) and the attributes' entries
// (offset, length, flags, name length, the name and its terminator, padded to 4 bytes). The
// total size (where the attributes end, and where macOS puts the resource fork), the data start
// and every attribute's offset count from the start of the file.
constexpr uint32_t kAttrMagic = FourCC("ATTR");
constexpr std::size_t kAttrHeaderAt = 34;  // within the Finder info entry
constexpr std::size_t kAttrHeaderSize = 36;
constexpr std::size_t kAttrTotalSizeAt = 8, kAttrDataStartAt = 12, kAttrCountAt = 34;
constexpr std::size_t kAttrEntryFixedSize = 11;  // offset, length, flags, name length
constexpr std::size_t kAttrEntryAlignment = 4;
// macOS keeps the attributes of a ._ file within 64 KiB.
constexpr uint64_t kMaxFinderInfoWithAttributes = 64u << 10;

// The bytes of the input a rewrite leaves out.
struct Cut {
  uint64_t start = 0;
  uint64_t length = 0;
};

// Moves one file offset of the attribute header to where the bytes it points at lie once the
// cut is taken out: one at or after the cut's end moves up by its length, one before it stays.
// False for one that points into the cut or past the end of the file.
bool MoveOffset(uint8_t* at, const Cut& cut, uint64_t fileSize) {
  const uint64_t offset = LoadU32BE(at);
  if (offset > fileSize || (offset > cut.start && offset < cut.start + cut.length)) return false;
  if (offset >= cut.start + cut.length) StoreU32BE(at, static_cast<uint32_t>(offset - cut.length));
  return true;
}

// The Finder info entry's bytes, whose attribute header starts with the 'ATTR' magic, with every
// file offset of that header moved as the cut is taken out of a file of fileSize bytes: the
// total size comes down with the file when it counted the cut bytes, and the offsets of an
// entry that moves up move with it.
Status MendAttributeOffsets(std::vector<uint8_t>& info, const Cut& cut, uint64_t fileSize,
                            const std::string& name, uint32_t magic) {
  const Error damaged =
      Damaged(name, magic, "Finder info entry holds extended attributes whose table is damaged");
  uint8_t* header = info.data() + kAttrHeaderAt;
  if (!MoveOffset(header + kAttrTotalSizeAt, cut, fileSize) ||
      !MoveOffset(header + kAttrDataStartAt, cut, fileSize))
    return damaged;
  const uint16_t count = LoadU16BE(header + kAttrCountAt);
  ByteReader entries(std::span<const uint8_t>(info).subspan(kAttrHeaderAt + kAttrHeaderSize));
  if (count > entries.remaining() / (kAttrEntryFixedSize + 1)) return damaged;
  for (uint16_t i = 0; i < count; ++i) {
    const std::size_t at = entries.position();
    uint8_t nameLength = 0;
    if (!entries.Skip(kAttrEntryFixedSize - 1) || !entries.ReadU8(nameLength)) return damaged;
    const std::size_t length = (kAttrEntryFixedSize + nameLength + kAttrEntryAlignment - 1) /
                               kAttrEntryAlignment * kAttrEntryAlignment;
    if (!entries.Seek(at) || !entries.Skip(length) ||
        !MoveOffset(info.data() + kAttrHeaderAt + kAttrHeaderSize + at, cut, fileSize))
      return damaged;
  }
  return Ok();
}

// The bytes of the Finder info entry with its extended attributes' offsets mended for the cut,
// or nothing when no byte of it changes (no attributes, or none that point past the cut).
Result<std::vector<uint8_t>> MendedFinderInfo(Input& input, const AppleTable& table,
                                              const AppleEntry& entry, const Cut& cut) {
  if (cut.length == 0 || entry.length < kAttrHeaderAt + kAttrHeaderSize)
    return std::vector<uint8_t>{};
  uint8_t magic[4];
  MOVIE_TRY(input.ReadAt(entry.offset + kAttrHeaderAt, magic));
  if (LoadU32BE(magic) != kAttrMagic) return std::vector<uint8_t>{};  // plain Finder info
  if (entry.length > kMaxFinderInfoWithAttributes)
    return Damaged(input.name(), table.magic, "Finder info entry is larger than any macOS writes");
  std::vector<uint8_t> info(entry.length);
  MOVIE_TRY(input.ReadAt(entry.offset, info));
  const std::vector<uint8_t> asRead = info;
  MOVIE_TRY(MendAttributeOffsets(info, cut, input.size(), input.name(), table.magic));
  if (info == asRead) return std::vector<uint8_t>{};
  // Mended bytes belong to the Finder info alone: an entry over them would change with them.
  const uint64_t infoEnd = uint64_t{entry.offset} + entry.length;
  for (const AppleEntry& e : table.entries) {
    if (&e == &entry || e.id == kAppleResourceForkEntry || e.length == 0) continue;
    if (e.offset < infoEnd && entry.offset < uint64_t{e.offset} + e.length)
      return Damaged(input.name(), table.magic,
                     EntryName(e.id) + " entry shares bytes with the Finder info's extended "
                                       "attributes");
  }
  return info;
}

}  // namespace

Status WriteAppleWithoutResourceFork(Input& input, const AppleTable& table, ByteSink& out) {
  const AppleEntry* fork = table.Find(kAppleResourceForkEntry);
  const uint64_t forkStart = fork ? fork->offset : 0;
  const uint64_t forkLength = fork ? fork->length : 0;
  const uint64_t tableEnd = table.tableEnd();
  // The table keeps its length and order, the fork's entry left empty where the fork was, as
  // macOS writes a ._ file without a resource fork: the Finder info and its attributes stay at
  // the offsets macOS reads them at.
  std::vector<uint8_t> head(kAppleHeaderSize);
  StoreU32BE(head.data(), table.magic);
  StoreU32BE(head.data() + 4, table.version);
  std::copy(table.filler.begin(), table.filler.end(), head.begin() + 8);
  StoreU16BE(head.data() + 24, static_cast<uint16_t>(table.entries.size()));
  for (const AppleEntry& e : table.entries) {
    const bool after = forkLength != 0 && e.offset >= forkStart + forkLength;
    uint64_t offset = e.offset;
    uint32_t length = e.length;
    if (&e == fork) {
      length = 0;
    } else {
      if (forkLength != 0 && e.length != 0 && !after && e.offset + e.length > forkStart)
        return Damaged(input.name(), table.magic,
                       EntryName(e.id) + " entry shares bytes with the resource fork");
      // Bytes after the fork move up by its length; an empty entry inside it goes where it was.
      if (after) offset -= forkLength;
      if (e.length == 0 && !after && forkLength != 0 && e.offset > forkStart) offset = forkStart;
    }
    uint8_t entry[kAppleEntrySize];
    StoreU32BE(entry, e.id);
    StoreU32BE(entry + 4, static_cast<uint32_t>(offset));
    StoreU32BE(entry + 8, length);
    head.insert(head.end(), entry, entry + kAppleEntrySize);
  }
  // Everything after the table but the fork's bytes (a non-empty fork lies after the table).
  const Cut cut{forkLength != 0 ? forkStart : tableEnd, forkLength};
  const AppleEntry* finderInfo = table.Find(kAppleFinderInfoEntry);
  std::vector<uint8_t> info;  // the Finder info as mended, when any byte of it changes
  if (finderInfo) {
    auto mended = MendedFinderInfo(input, table, *finderInfo, cut);
    MOVIE_TRY(mended);
    info = std::move(mended).value();
  }
  MOVIE_TRY(out.Write(head));
  // Copies [from, to) of the input, with the mended Finder info in place of its bytes where it
  // lies in it (an entry lies wholly before the fork or after it).
  const auto copy = [&](uint64_t from, uint64_t to) -> Status {
    if (info.empty() || finderInfo->offset < from || finderInfo->offset >= to)
      return CopyRange(input, {from, to - from}, out);
    const uint64_t infoEnd = uint64_t{finderInfo->offset} + finderInfo->length;
    MOVIE_TRY(CopyRange(input, {from, finderInfo->offset - from}, out));
    MOVIE_TRY(out.Write(info));
    return CopyRange(input, {infoEnd, to - infoEnd}, out);
  };
  MOVIE_TRY(copy(tableEnd, cut.start));
  return copy(cut.start + cut.length, input.size());
}

}  // namespace movie::shapes
