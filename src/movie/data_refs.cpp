// Data references (see data_refs.h).
#include "data_refs.h"

#include "file.h"
#include "result_codes.h"
#include "reader.h"

namespace movie {
namespace {

constexpr std::size_t kEntryHeader = 12;  // size, type, version and flags
constexpr uint32_t kSelfReferenceFlag = 1;
// The alias record's target file name: a Str63 at this offset.
constexpr std::size_t kAliasFileNameOffset = 50;
constexpr std::size_t kMaxAliasFileName = 63;

DataRef Unusable(std::string problem) {
  DataRef ref;
  ref.kind = DataRef::Kind::kUnusable;
  ref.problem = std::move(problem);
  return ref;
}

DataRef FromAlias(std::span<const uint8_t> record) {
  if (record.size() <= kAliasFileNameOffset) return Unusable("its alias record is cut short");
  const std::size_t length = record[kAliasFileNameOffset];
  if (length == 0 || length > kMaxAliasFileName || record.size() < kAliasFileNameOffset + 1 + length) {
    return Unusable("its alias record holds no usable file name");
  }
  DataRef ref;
  ref.kind = DataRef::Kind::kExternal;
  const auto name = record.subspan(kAliasFileNameOffset + 1, length);
  ref.fileName.assign(name.begin(), name.end());
  return ref;
}

DataRef FromEntry(uint32_t type, uint32_t flags, std::span<const uint8_t> data) {
  const bool self = (flags & kSelfReferenceFlag) != 0;
  if ((type == FourCC("alis") || type == FourCC("url ")) && self) return DataRef{};
  if (type == FourCC("alis")) return FromAlias(data);
  return Unusable("a '" + FourCCText(type) + "' reference to another place cannot be followed");
}

}  // namespace

Result<std::vector<DataRef>> ReadDataRefs(const Atom* dinf, const std::string& where) {
  std::vector<DataRef> refs;
  const Atom* dref = dinf ? dinf->Find(FourCC("dref")) : nullptr;
  if (!dref) return refs;
  ByteReader r(dref->body);
  uint32_t count = 0;
  if (!r.Skip(4) || !r.ReadU32BE(count) || count > r.remaining() / kEntryHeader) {
    return Fail(invalidDataRef, where + ": data reference table is cut short");
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0, type = 0, flags = 0;
    std::span<const uint8_t> data;
    const std::size_t start = r.position();
    if (!r.ReadU32BE(size) || !r.ReadU32BE(type) || !r.ReadU32BE(flags) || size < kEntryHeader ||
        !r.Seek(start) || !r.Skip(kEntryHeader) || !r.ReadSpan(size - kEntryHeader, data)) {
      return Fail(invalidDataRef, where + ": data reference " + std::to_string(i + 1) +
                                      " runs past its table");
    }
    refs.push_back(FromEntry(type, flags & 0xFFFFFF, data));
  }
  return refs;
}

void MakeSelfReferences(Atom& dinf) {
  Atom* dref = dinf.Find(FourCC("dref"));
  if (!dref) return;
  // The count was checked against the table when the movie was read.
  const uint32_t count = dref->body.size() >= 8 ? LoadU32BE(dref->body.data() + 4) : 0;
  std::vector<uint8_t> body(8 + std::size_t{count} * kEntryHeader);
  StoreU32BE(body.data() + 4, count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = body.data() + 8 + std::size_t{i} * kEntryHeader;
    StoreU32BE(entry, kEntryHeader);
    StoreU32BE(entry + 4, FourCC("alis"));
    StoreU32BE(entry + 8, kSelfReferenceFlag);
  }
  dref->body = std::move(body);
}

std::string FindInDirectory(const std::string& directory, const std::string& fileName) {
  // A plain name only: nothing that could lead out of the folder or onto another drive.
  if (fileName.empty() || fileName == "." || fileName == ".." ||
      fileName.find_first_of("/\\:") != std::string::npos)
    return "";
  platform::Disk& disk = platform::CurrentDisk();
  const auto found = disk.FindNoCase(directory, fileName);
  if (!found) return "";
  const std::string path = JoinPath(directory, *found);
  if (disk.TargetKind(path) != platform::EntryKind::kFile) return "";
  // A link is followed only to a file of the same folder. Every file found is checked where it
  // really lies, as not every system shows a link as one (Wine shows a host's link as a file).
  const auto target = disk.CanonicalPath(path);
  const auto folder = disk.CanonicalPath(directory);
  if (!target || !folder || DirectoryName(*target) != *folder) return "";
  return path;
}

}  // namespace movie
