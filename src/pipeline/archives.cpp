// The archives of the Macintosh, recognised and unpacked by unar (see archives.h).
#include "archives.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apple_single.h"
#include "crc.h"
#include "disk.h"
#include "images.h"
#include "outputs.h"
#include "process.h"
#include "reader.h"
#include "result_codes.h"
#include "text.h"

namespace pipeline {
namespace {

using movie::ByteReader;
using movie::Fail;
using movie::FourCC;
namespace shapes = movie::shapes;

// The first bytes every signature is read from: a tar header's worth.
constexpr std::size_t kHeadBytes = 512;
constexpr std::size_t kTarBlock = 512;
// A UDIF image's trailer, its last bytes.
constexpr std::size_t kUdifTrailer = 512;
// A zip's end record, and the comment after it that it may be hidden behind.
constexpr std::size_t kZipEndRecord = 22;
constexpr std::size_t kZipMaxComment = 0xFFFF;
constexpr std::size_t kZipDirectoryEntry = 46;
constexpr std::size_t kZip64Locator = 20;
constexpr std::size_t kZip64EndRecord = 56;
// Bytes read at once where a directory is taken in order.
constexpr std::size_t kInOrderBlock = 64u << 10;
// The folders of what unar wrote are walked this deep, and this many files in it recognised.
constexpr int kMaxUnpackedDepth = 64;
constexpr std::size_t kMaxUnpackedFiles = 100000;
// Removing our own folder goes deeper than its walk, so that all of it goes.
constexpr int kMaxRemovalDepth = 1024;

bool Matches(std::span<const uint8_t> bytes, std::size_t at, std::string_view text) {
  return at <= bytes.size() && text.size() <= bytes.size() - at &&
         std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// A little-endian value of n bytes (zip's order), through the bounded reader.
bool ReadLE(ByteReader& reader, std::size_t n, uint64_t& out) {
  std::span<const uint8_t> bytes;
  if (!reader.ReadSpan(n, bytes)) return false;
  out = 0;
  for (std::size_t i = n; i-- > 0;) out = (out << 8) | bytes[i];
  return true;
}

// n bytes of data from offset (fewer where it ends first).
Result<std::vector<uint8_t>> ReadUpTo(shapes::Input& data, uint64_t offset, uint64_t n) {
  if (offset > data.size()) return std::vector<uint8_t>();
  std::vector<uint8_t> bytes(static_cast<std::size_t>(std::min(n, data.size() - offset)));
  MOVIE_TRY(data.ReadAt(offset, bytes));
  return bytes;
}

// StuffIt 1.5 to 4 carry "rLau" at 10 after a magic of their own ("SIT!", "ST46", ...); 5 starts
// with its banner. A file whose type says StuffIt needs only the "rLau".
bool IsStuffIt(std::span<const uint8_t> head, bool typed) {
  if (Matches(head, 10, "rLau") && (typed || Matches(head, 0, "SIT!") || Matches(head, 0, "ST")))
    return true;
  return Matches(head, 0, "StuffIt (c)1997-");
}

// The bytes of data from a place on, taken in order a block at a time.
class InOrder {
 public:
  InOrder(shapes::Input& data, uint64_t at) : data_(data), at_(at) {}
  // The next n bytes (n at most kInOrderBlock), valid until the next call; false where the data
  // ends first.
  Result<bool> Take(std::size_t n, std::span<const uint8_t>& out) {
    if (buffer_.size() - used_ < n) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
      used_ = 0;
      auto more = ReadUpTo(data_, at_, kInOrderBlock);
      MOVIE_TRY(more);
      at_ += more->size();
      buffer_.insert(buffer_.end(), more->begin(), more->end());
      if (buffer_.size() < n) return false;
    }
    out = std::span<const uint8_t>(buffer_).subspan(used_, n);
    used_ += n;
    return true;
  }

 private:
  shapes::Input& data_;
  uint64_t at_;
  std::vector<uint8_t> buffer_;
  std::size_t used_ = 0;
};

// Compact Pro: 1, the volume (1 for an archive in one piece), two bytes, the offset of the
// directory. There: a CRC-32 of the rest of the directory, the count of its entries (files and
// folders, those inside folders too), a comment, and the entries, each a name (1 to 127 bytes,
// its length's top bit set for a folder) and 2 bytes more for a folder, 45 for a file. The CRC
// must hold, as unar knows the format by it; a file of type 'PACT' needs no more than a count.
Result<bool> IsCompactPro(shapes::Input& data, std::span<const uint8_t> head, bool typed) {
  ByteReader reader(head);
  uint8_t magic = 0, volume = 0;
  uint16_t cross = 0;
  uint32_t offset = 0;
  if (!reader.ReadU8(magic) || !reader.ReadU8(volume) || !reader.ReadU16BE(cross) ||
      !reader.ReadU32BE(offset) || magic != 1 || volume != 1 || offset < 8)
    return false;
  InOrder directory(data, offset);
  std::span<const uint8_t> bytes;
  auto took = directory.Take(4 + 2 + 1, bytes);
  MOVIE_TRY(took);
  if (!*took) return false;
  const uint32_t stored = movie::LoadU32BE(bytes.data());
  const uint16_t count = movie::LoadU16BE(bytes.data() + 4);
  const uint8_t comment = bytes[6];
  if (count == 0) return false;
  if (typed) return true;
  // The CRC-32 of zip and zlib, kept without its final inversion.
  uint32_t crc = movie::Crc32(0, bytes.data() + 4, 3);
  took = directory.Take(comment, bytes);
  MOVIE_TRY(took);
  if (!*took) return false;
  crc = movie::Crc32(crc, bytes.data(), bytes.size());
  for (uint32_t i = 0; i < count; ++i) {
    took = directory.Take(1, bytes);
    MOVIE_TRY(took);
    if (!*took) return false;
    const uint8_t name = bytes[0];
    crc = movie::Crc32(crc, bytes.data(), 1);
    const std::size_t length = (name & 0x7Fu) + ((name & 0x80u) != 0 ? 2u : 45u);
    took = directory.Take(length, bytes);
    MOVIE_TRY(took);
    if (!*took) return false;
    crc = movie::Crc32(crc, bytes.data(), bytes.size());
  }
  return (crc ^ 0xFFFFFFFFu) == stored;
}

// A tar header's number: octal digits, spaces and NULs around them; nothing for another form
// (the base-256 of GNU for sizes past 8 GiB, which no header of a fork needs).
std::optional<uint64_t> TarNumber(std::span<const uint8_t> field) {
  uint64_t value = 0;
  bool digits = false;
  for (const uint8_t c : field) {
    if (c == 0 || c == ' ') {
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '7' || value > (UINT64_MAX >> 3)) return std::nullopt;
    value = (value << 3) | static_cast<uint64_t>(c - '0');
    digits = true;
  }
  return value;
}

// The header's checksum holds: the sum of its bytes, the checksum's own counted as spaces.
bool TarChecksumHolds(std::span<const uint8_t> header) {
  const auto stored = TarNumber(header.subspan(148, 8));
  if (!stored) return false;
  uint64_t sum = 0;
  for (std::size_t i = 0; i < header.size(); ++i)
    sum += i >= 148 && i < 156 ? uint8_t{' '} : header[i];
  return sum == *stored;
}

std::string TextOf(std::span<const uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return std::string(field.begin(), end);
}

// The "path" record of a POSIX extended header ("27 path=a/very/long/name\n"), or "".
std::string PaxPath(std::span<const uint8_t> records) {
  std::size_t at = 0;
  while (at < records.size()) {
    std::size_t length = 0, digits = at;
    while (digits < records.size() && records[digits] >= '0' && records[digits] <= '9' &&
           length <= records.size())
      length = length * 10 + (records[digits++] - '0');
    // The length counts its own digits, so a record is longer than they are.
    if (digits == at || length <= digits - at || length > records.size() - at) return "";
    const std::string record(records.begin() + static_cast<std::ptrdiff_t>(digits),
                             records.begin() + static_cast<std::ptrdiff_t>(at + length));
    if (record.rfind(" path=", 0) == 0) {
      std::string path = record.substr(6);
      if (!path.empty() && path.back() == '\n') path.pop_back();
      return path;
    }
    at += length;
  }
  return "";
}

void RemoveTreeBelow(const std::string& folder, int depth) {
  platform::Disk& disk = platform::CurrentDisk();
  std::vector<std::string> names;
  if (depth <= kMaxRemovalDepth && disk.List(folder, &names).ok()) {
    for (const std::string& name : names) {
      const std::string path = platform::JoinPath(folder, name);
      if (disk.Kind(path) == platform::EntryKind::kFolder) {
        RemoveTreeBelow(path, depth + 1);
      } else {
        (void)disk.Remove(path);
      }
    }
  }
  (void)disk.RemoveFolder(folder);
}

// A file unar wrote: where it lies, and its path below the folder ("Intro/clip.mov").
struct UnpackedFile {
  std::string path;
  std::string below;
  std::string folder;  // its folder below, "" at the top
  std::string name;
};

// What unar wrote, its folders walked without following a link; the AppleDouble files it wrote
// for the resource forks, and `__MACOSX`, are the files' own and no files of their own.
void ListUnpacked(const std::string& folder, const std::string& below, int depth,
                  std::vector<UnpackedFile>& files, std::vector<std::string>& notes) {
  platform::Disk& disk = platform::CurrentDisk();
  std::vector<std::string> names;
  if (!disk.List(folder, &names).ok()) {
    notes.push_back(below + ": the folder unar wrote could not be listed");
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = platform::JoinPath(folder, name);
    const std::string inside = below.empty() ? name : below + "/" + name;
    const platform::EntryKind kind = disk.Kind(path);
    if (name.rfind("._", 0) == 0 || name == "__MACOSX") continue;
    if (kind == platform::EntryKind::kLink) {
      notes.push_back(inside + " is a link in the archive and is not followed");
    } else if (kind == platform::EntryKind::kFolder) {
      if (depth >= kMaxUnpackedDepth) {
        notes.push_back(inside + ": folders deeper than " + std::to_string(kMaxUnpackedDepth) +
                        " are not read");
        continue;
      }
      ListUnpacked(path, inside, depth + 1, files, notes);
    } else if (kind == platform::EntryKind::kFile) {
      if (files.size() >= kMaxUnpackedFiles) {
        notes.push_back(inside + ": past " + std::to_string(kMaxUnpackedFiles) +
                        " files, no more are read");
        return;
      }
      files.push_back({path, inside, below, name});
    }
  }
}

// The resource fork and the type and creator an AppleDouble file beside a file holds for it.
void ReadAppleDouble(const std::string& path, MacFile& file) {
  if (platform::CurrentDisk().Kind(path) != platform::EntryKind::kFile) return;
  auto holder = shapes::FileInput::Open(path);
  if (!holder) return;
  auto table = shapes::ReadAppleTable(*holder);
  if (!table || !table->isDouble()) return;
  if (const shapes::AppleEntry* fork = table->Find(movie::kAppleResourceForkEntry))
    file.resource = Slices{path, {{fork->offset, fork->length}}, nullptr};
  if (const shapes::AppleEntry* finder = table->Find(shapes::kAppleFinderInfoEntry);
      finder != nullptr && finder->length >= 8) {
    uint8_t info[8];
    if (holder->ReadAt(finder->offset, info).ok()) {
      file.info.type = movie::LoadU32BE(info);
      file.info.creator = movie::LoadU32BE(info + 4);
    }
  }
}

// The last line a program wrote that says something.
std::string LastLine(const std::string& text) {
  std::size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return "";
  const std::size_t start = text.find_last_of("\r\n", end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// The bytes of slices copied into a new file at path.
Status CopyOut(const Slices& bytes, const std::string& path) {
  auto in = bytes.Open();
  MOVIE_TRY(in);
  auto out = movie::File::Open(path, movie::File::Mode::kCreate);
  MOVIE_TRY(out);
  MOVIE_TRY(in->CopyTo(0, bytes.size(), *out, 1u << 20, {}));
  return out->Close();
}


// The one-file compressors and the archives whose first bytes are magic enough on their own.
std::optional<ArchiveFormat> ByMagic(std::span<const uint8_t> head) {
  using F = ArchiveFormat;
  if (Matches(head, 0, "StuffIt!") || Matches(head, 0, "StuffIt?")) return F::kStuffItX;
  if (Matches(head, 0, "7z\xBC\xAF\x27\x1C")) return F::kSevenZip;
  if (Matches(head, 0, "Rar!\x1A\x07")) return F::kRar;
  if (Matches(head, 0, "\xFD" "7zXZ") && head.size() > 5 && head[5] == 0) return F::kXz;
  // gzip: deflate, and none of the three flag bits it keeps for later set.
  if (head.size() >= 10 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 8 &&
      (head[3] & 0xE0) == 0)
    return F::kGzip;
  // bzip2: a block size of 1 to 9 hundred kB, then a block's magic (pi) or the end's (sqrt pi).
  if (Matches(head, 0, "BZh") && head.size() >= 10 && head[3] >= '1' && head[3] <= '9' &&
      (Matches(head, 4, "\x31\x41\x59\x26\x53\x59") ||
       Matches(head, 4, "\x17\x72\x45\x38\x50\x90")))
    return F::kBzip2;
  if (Matches(head, 0, "070707") || Matches(head, 0, "070701") || Matches(head, 0, "070702"))
    return F::kCpio;
  return std::nullopt;
}

// LHA: a header's method at 2 ("-lh0-" to "-lh7-", "-lhd-" for a folder, "-lzs-", "-lz4-",
// "-lz5-") and a header level of 0, 1 or 2 at 20.
bool IsLha(std::span<const uint8_t> head) {
  if (head.size() < 22 || head[2] != '-' || head[3] != 'l' || head[6] != '-') return false;
  const bool lh = head[4] == 'h' && ((head[5] >= '0' && head[5] <= '7') || head[5] == 'd');
  const bool lz = head[4] == 'z' && (head[5] == 's' || head[5] == '4' || head[5] == '5');
  return (lh || lz) && head[20] <= 2;
}

// ARC: 1A, a method of 1 to 9 (0 ends the archive), a name of up to 12 printable characters
// ended by a NUL in its 13 bytes, and a stored length that fits in the file after the header.
bool IsArc(std::span<const uint8_t> head, uint64_t fileSize) {
  constexpr std::size_t kHeader = 29;
  if (head.size() < kHeader || head[0] != 0x1A || head[1] < 1 || head[1] > 9) return false;
  std::size_t length = 0;
  while (length < 13 && head[2 + length] != 0) {
    if (head[2 + length] < 0x20 || head[2 + length] > 0x7E) return false;
    ++length;
  }
  if (length == 0 || length == 13) return false;
  const uint64_t stored = head[15] | (head[16] << 8) | (head[17] << 16) |
                          (static_cast<uint64_t>(head[18]) << 24);
  return stored <= fileSize - kHeader;
}

// cpio's old binary header: the magic 070707 in either byte order, a name's length of 1 to 4096
// and the name ended by a NUL where that length puts its end.
bool IsBinaryCpio(std::span<const uint8_t> head) {
  constexpr std::size_t kHeader = 26;
  if (head.size() < kHeader) return false;
  const bool little = head[0] == 0xC7 && head[1] == 0x71;
  const bool big = head[0] == 0x71 && head[1] == 0xC7;
  if (!little && !big) return false;
  const std::size_t name = little ? head[20] | (head[21] << 8) : (head[20] << 8) | head[21];
  return name >= 1 && name <= 4096 && kHeader + name <= head.size() &&
         head[kHeader + name - 1] == 0;
}


// Runs the program (lsar or unar, for `doing` the archive shown) to its end, standard input
// empty; what it wrote and its exit code. Fails only where it cannot be started or waited for.
Status RunProgram(const std::vector<std::string>& arguments, const std::string& shown,
                  const std::string& doing, std::string* said, std::string* errors, int* code) {
  platform::Child child;
  if (const platform::IoStatus started = platform::SpawnCaptured(arguments, "", &child);
      !started.ok())
    return Fail(ioErr, arguments[0] + " could not be started to " + doing + " " + shown + " (" +
                           platform::Describe(started) + ")");
  std::size_t which = 0;
  const platform::IoStatus waited = platform::WaitForAnyChild({child}, &which, code);
  (void)platform::CollectChild(&child, said, errors);
  if (!waited.ok())
    return Fail(ioErr, shown + ": " + platform::BaseName(arguments[0]) +
                           " did not end as it should (" + platform::Describe(waited) + ")");
  return movie::Ok();
}

}  // namespace

const char* ArchiveFormatName(ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::kStuffIt: return "a StuffIt archive";
    case ArchiveFormat::kSelfExtracting: return "a self-extracting StuffIt archive";
    case ArchiveFormat::kCompactPro: return "a Compact Pro archive";
    case ArchiveFormat::kMacZip: return "a zip archive made on a Macintosh";
    case ArchiveFormat::kMacTar: return "a tar archive made on a Macintosh";
    case ArchiveFormat::kZip: return "a zip archive";
    case ArchiveFormat::kTar: return "a tar archive";
    case ArchiveFormat::kSevenZip: return "a 7z archive";
    case ArchiveFormat::kRar: return "a RAR archive";
    case ArchiveFormat::kGzip: return "a gzip file";
    case ArchiveFormat::kBzip2: return "a bzip2 file";
    case ArchiveFormat::kXz: return "an xz file";
    case ArchiveFormat::kLha: return "an LHA archive";
    case ArchiveFormat::kArc: return "an ARC archive";
    case ArchiveFormat::kCpio: return "a cpio archive";
    case ArchiveFormat::kStuffItX: return "a StuffIt X archive";
  }
  return "an archive";
}

bool UnarOpens(ArchiveFormat format) { return format != ArchiveFormat::kStuffItX; }

bool IsTarHeader(std::span<const uint8_t> block) {
  if (block.size() < kTarBlock) return false;
  block = block.first(kTarBlock);
  if (std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; })) return false;
  return block[0] != 0 && TarChecksumHolds(block);
}

bool IsMacEntryName(const std::string& name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view part(name.data() + start, end - start);
    if (part == "__MACOSX") return true;
    if (end == name.size()) return part.size() > 2 && part.substr(0, 2) == "._";
    start = end + 1;
  }
  return false;
}

Result<bool> ZipMadeOnMac(shapes::Input& data) {
  auto head = ReadUpTo(data, 0, 4);
  MOVIE_TRY(head);
  if (!Matches(*head, 0, "PK\3\4") || data.size() < kZipEndRecord) return false;
  // The end record: the last one in the bytes its comment may take.
  const uint64_t tailLength = std::min<uint64_t>(data.size(), kZipEndRecord + kZipMaxComment);
  const uint64_t tailStart = data.size() - tailLength;
  auto tail = ReadUpTo(data, tailStart, tailLength);
  MOVIE_TRY(tail);
  std::optional<std::size_t> end;
  for (std::size_t at = tail->size() - kZipEndRecord + 1; at-- > 0;) {
    if (Matches(*tail, at, "PK\5\6")) {
      end = at;
      break;
    }
  }
  if (!end) return false;
  ByteReader record;
  if (!ByteReader(*tail).Slice(*end + 4, kZipEndRecord - 4, record)) return false;
  uint64_t disk = 0, directoryDisk = 0, here = 0, count = 0, directorySize = 0, directoryAt = 0;
  if (!ReadLE(record, 2, disk) || !ReadLE(record, 2, directoryDisk) || !ReadLE(record, 2, here) ||
      !ReadLE(record, 2, count) || !ReadLE(record, 4, directorySize) ||
      !ReadLE(record, 4, directoryAt))
    return false;
  if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryAt == 0xFFFFFFFF) {
    // Zip64: a locator before the end record gives the place of a larger one.
    const uint64_t endAt = tailStart + *end;
    if (endAt < kZip64Locator) return false;
    auto locator = ReadUpTo(data, endAt - kZip64Locator, kZip64Locator);
    MOVIE_TRY(locator);
    ByteReader reader(*locator);
    uint64_t ignored = 0, at = 0;
    if (!Matches(*locator, 0, "PK\6\7") || !reader.Skip(4) || !ReadLE(reader, 4, ignored) ||
        !ReadLE(reader, 8, at))
      return false;
    auto large = ReadUpTo(data, at, kZip64EndRecord);
    MOVIE_TRY(large);
    ByteReader fields(*large);
    if (!Matches(*large, 0, "PK\6\6") || !fields.Skip(4 + 8 + 2 + 2 + 4 + 4 + 8) ||
        !ReadLE(fields, 8, count) || !ReadLE(fields, 8, directorySize) ||
        !ReadLE(fields, 8, directoryAt))
      return false;
  }
  if (directoryAt > data.size() || directorySize > data.size() - directoryAt) return false;
  auto directory = ReadUpTo(data, directoryAt, std::min(directorySize, kMaxZipDirectory));
  MOVIE_TRY(directory);
  ByteReader reader(*directory);
  for (uint64_t i = 0; i < std::min<uint64_t>(count, kMaxArchiveEntries); ++i) {
    ByteReader entry;
    uint64_t nameLength = 0, extraLength = 0, commentLength = 0;
    std::span<const uint8_t> name;
    if (!Matches(reader.bytes(), reader.position(), "PK\1\2") ||
        !reader.Sub(kZipDirectoryEntry, entry) || !entry.Skip(28) ||
        !ReadLE(entry, 2, nameLength) || !ReadLE(entry, 2, extraLength) ||
        !ReadLE(entry, 2, commentLength) || !reader.ReadSpan(nameLength, name))
      return false;
    if (IsMacEntryName(std::string(name.begin(), name.end()))) return true;
    if (!reader.Skip(extraLength) || !reader.Skip(commentLength)) return false;
  }
  return false;
}

Result<bool> TarMadeOnMac(shapes::Input& data) {
  uint64_t at = 0;
  std::string longName;
  for (std::size_t entries = 0; entries < kMaxArchiveEntries; ++entries) {
    if (at > data.size() || data.size() - at < kTarBlock) return false;
    auto header = ReadUpTo(data, at, kTarBlock);
    MOVIE_TRY(header);
    const std::span<const uint8_t> block(*header);
    if (std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; })) return false;
    if (!TarChecksumHolds(block)) return false;
    const auto size = TarNumber(block.subspan(124, 12));
    if (!size) return false;
    std::string name = TextOf(block.subspan(0, 100));
    if (Matches(block, 257, "ustar")) {
      const std::string prefix = TextOf(block.subspan(345, 155));
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    if (!longName.empty()) name = std::move(longName);
    longName.clear();
    const uint8_t type = block[156];
    const uint64_t body = at + kTarBlock;
    if (*size > data.size() - body) return false;
    if (type == 'L' || type == 'x') {
      auto text = ReadUpTo(data, body, std::min<uint64_t>(*size, kMaxTarLongName));
      MOVIE_TRY(text);
      longName = type == 'L' ? TextOf(*text) : PaxPath(*text);
    } else if (IsMacEntryName(name)) {
      return true;
    }
    const uint64_t padded = *size + (kTarBlock - *size % kTarBlock) % kTarBlock;
    if (padded > data.size() - body) return false;
    at = body + padded;
  }
  return false;
}

Result<std::optional<ArchiveFormat>> ArchiveFormatOf(shapes::Input& data, uint32_t type,
                                                     uint32_t creator) {
  using Found = std::optional<ArchiveFormat>;
  auto head = ReadUpTo(data, 0, kHeadBytes);
  MOVIE_TRY(head);
  const bool application = type == FourCC("APPL") && creator == FourCC("aust");
  const bool stuffItType = application || type == FourCC("SIT!") || type == FourCC("SITD") ||
                           type == FourCC("SIT5");
  if (IsStuffIt(*head, stuffItType))
    return Found(application ? ArchiveFormat::kSelfExtracting : ArchiveFormat::kStuffIt);
  auto compactPro = IsCompactPro(data, *head, type == FourCC("PACT"));
  MOVIE_TRY(compactPro);
  if (*compactPro) return Found(ArchiveFormat::kCompactPro);
  auto zip = ZipMadeOnMac(data);
  MOVIE_TRY(zip);
  if (*zip) return Found(ArchiveFormat::kMacZip);
  if (Matches(*head, 0, "PK\3\4")) return Found(ArchiveFormat::kZip);
  auto tar = TarMadeOnMac(data);
  MOVIE_TRY(tar);
  if (*tar) return Found(ArchiveFormat::kMacTar);
  if (IsTarHeader(*head)) return Found(ArchiveFormat::kTar);
  if (auto magic = ByMagic(*head)) {
    // A UDIF image starts with its first chunk's bytes (a bzip2 stream, say) and ends in its
    // trailer: an image, not a compressed file.
    if (data.size() >= kUdifTrailer) {
      auto tail = ReadUpTo(data, data.size() - kUdifTrailer, 4);
      MOVIE_TRY(tail);
      if (Matches(*tail, 0, "koly")) return Found();
    }
    return Found(*magic);
  }
  if (IsLha(*head)) return Found(ArchiveFormat::kLha);
  if (IsArc(*head, data.size())) return Found(ArchiveFormat::kArc);
  if (IsBinaryCpio(*head)) return Found(ArchiveFormat::kCpio);
  return Found();
}

std::optional<std::string> FindUnar() { return platform::FindProgram("unar"); }

const char* UnarEncodingName(movie::MacEncoding encoding) {
  switch (encoding) {
    case movie::MacEncoding::kRoman: return "macintosh";
    case movie::MacEncoding::kJapanese: return "Shift_JIS";
    case movie::MacEncoding::kChineseTrad: return "Big5";
    case movie::MacEncoding::kChineseSimp: return "GB2312";
    case movie::MacEncoding::kKorean: return "EUC-KR";
    case movie::MacEncoding::kCyrillic: return "x-mac-cyrillic";
    case movie::MacEncoding::kCentralEurRoman: return "x-mac-centraleurroman";
    case movie::MacEncoding::kGreek: return "x-mac-greek";
    case movie::MacEncoding::kTurkish: return "x-mac-turkish";
  }
  return "macintosh";
}

std::string WithoutUnar(const Recognised& archive, const std::string& quotedInput) {
  return archive.file.shown + " is " + archive.archive +
         ", which unar (The Unarchiver's command line) unpacks, and unar is not on the PATH: "
         "install it (apt install unar; on Windows from The Unarchiver's site, "
         "https://theunarchiver.com/command-line), or run `unar -forks hidden " +
         quotedInput + "`, then kestrune on the folder it unpacks";
}

std::optional<std::string> FindLsar(const std::string& unar) {
  const std::string name = platform::BaseName(unar);
  const bool exe = name.size() > 4 && platform::EqualFolded(name.substr(name.size() - 4), ".exe");
  const std::string beside = platform::JoinPath(platform::DirectoryName(unar),
                                                exe ? "lsar.exe" : "lsar");
  if (platform::CurrentDisk().TargetKind(beside) == platform::EntryKind::kFile) return beside;
  return platform::FindProgram("lsar");
}

Result<ArchiveListing> ReadArchiveListing(std::string_view json, const std::string& shown) {
  using Json = nlohmann::json;
  const auto refused = [&](const std::string& why) {
    return Fail(paramErr, shown + ": lsar's listing of it " + why);
  };
  if (json.size() > kMaxListingBytes)
    return refused("is longer than " + std::to_string(kMaxListingBytes) + " bytes");
  const Json root = Json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) return refused("cannot be read");
  ArchiveListing listing;
  const auto text = [](const Json& object, const char* key) {
    const auto at = object.find(key);
    return at != object.end() && at->is_string() ? at->get<std::string>() : std::string();
  };
  const auto number = [](const Json& object, const char* key) -> std::optional<uint64_t> {
    const auto at = object.find(key);
    if (at == object.end() || !at->is_number()) return std::nullopt;
    if (at->is_number_unsigned()) return at->get<uint64_t>();
    if (at->is_number_integer() && at->get<int64_t>() >= 0)
      return static_cast<uint64_t>(at->get<int64_t>());
    return std::nullopt;
  };
  const auto flag = [&](const Json& object, const char* key) {
    const auto value = number(object, key);
    return value && *value != 0;
  };
  listing.format = text(root, "lsarFormatName");
  if (const std::string inner = text(root, "lsarInnerFormatName"); !inner.empty())
    listing.format += ", " + inner;
  if (const auto error = root.find("lsarError"); error != root.end() && error->is_number_integer())
    listing.error = static_cast<int>(std::clamp<int64_t>(error->get<int64_t>(), -1, 1 << 20));
  if (const auto properties = root.find("lsarProperties");
      properties != root.end() && properties->is_object()) {
    const auto volumes = properties->find("XADVolumes");
    if (volumes != properties->end() && volumes->is_array() && !volumes->empty())
      listing.parts = volumes->size();
  }
  const auto contents = root.find("lsarContents");
  if (contents == root.end()) return listing;
  if (!contents->is_array()) return refused("holds no list of entries");
  for (const Json& entry : *contents) {
    if (listing.entries.size() >= kMaxArchiveEntries) break;
    if (!entry.is_object()) return refused("holds an entry that is no record");
    ArchiveEntry read;
    read.name = text(entry, "XADFileName");
    read.size = number(entry, "XADFileSize");
    read.compressed = number(entry, "XADCompressedSize").value_or(0);
    read.folder = flag(entry, "XADIsDirectory");
    read.resourceFork = flag(entry, "XADIsResourceFork");
    read.encrypted = flag(entry, "XADIsEncrypted");
    read.link = flag(entry, "XADIsLink");
    listing.entries.push_back(std::move(read));
  }
  return listing;
}

std::optional<std::string> WhyNoMovieIn(const ArchiveListing& listing) {
  // The first entries that tell someone else's archive.
  for (std::size_t i = 0; i < std::min<std::size_t>(listing.entries.size(), 3); ++i) {
    const std::string& name = listing.entries[i].name;
    if (name == "[Content_Types].xml") return "an Office Open XML document";
    if (i == 0 && name == "mimetype") return "an OpenDocument or EPUB file";
    if (name == "META-INF/MANIFEST.MF" || (i == 0 && name == "META-INF/"))
      return "a Java archive";
  }
  for (const ArchiveEntry& entry : listing.entries) {
    if (entry.folder || entry.link) continue;
    // A size not recorded is not known to be small.
    if (!entry.size || *entry.size >= kSmallestMovieEntry) return std::nullopt;
  }
  return std::string(listing.entries.empty() ? "it is empty"
                                             : "every entry of it is smaller than 1 KiB");
}

uint64_t UnpackedBytes(const ArchiveListing& listing) {
  uint64_t total = 0;
  for (const ArchiveEntry& entry : listing.entries) {
    const uint64_t bytes = entry.size.value_or(entry.compressed);
    total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
  }
  return total;
}

void RemoveTree(const std::string& folder) { RemoveTreeBelow(folder, 0); }

Result<UnpackedArchive> UnpackArchive(const UnpackRequest& request,
                                      std::shared_ptr<Scratch>* held,
                                      std::optional<std::string>* leftAlone) {
  platform::Disk& disk = platform::CurrentDisk();
  const MacFile& archive = *request.archive;
  const std::string& shown = archive.shown;
  const std::string what = ArchiveFormatName(request.format);
  const std::string& privatePath = request.privateFolder;
  UnpackedArchive unpacked;
  // A folder of this name is ours, left by a run that was stopped: it goes, and is made anew.
  const platform::EntryKind there = disk.Kind(privatePath);
  if (there == platform::EntryKind::kFolder) {
    unpacked.notes.push_back(privatePath + " was left by an interrupted run and is removed");
    RemoveTree(privatePath);
  } else if (there != platform::EntryKind::kNone) {
    return Fail(paramErr, privatePath + " is in the way of unpacking " + shown +
                              "; move it away and try again");
  }
  const platform::IoStatus made = disk.MakeFolder(privatePath);
  if (!made.ok())
    return Fail(ioErr, privatePath + ": the folder to unpack " + shown + " in cannot be made (" +
                           platform::Describe(made) + ")");
  *held = std::make_shared<Scratch>(privatePath, Scratch::Kind::kFolder);

  // The archive where it lies when it is a whole host file, else its bytes copied out of the
  // wrapper, the image or the archive it lies in, under its own name (a gzip file that records
  // no name unpacks to its name less .gz).
  std::string archivePath = archive.data.path;
  if (!archive.hostFile) {
    const std::string folder = platform::JoinPath(privatePath, "archive");
    if (const platform::IoStatus made = disk.MakeFolder(folder); !made.ok())
      return Fail(ioErr, folder + ": the folder cannot be made (" + platform::Describe(made) + ")");
    const std::string name = archive.info.name.empty() ? platform::BaseName(shown)
                                                       : archive.info.name;
    archivePath = platform::JoinPath(folder, platform::ToHostName(HostSafeName(name)));
    MOVIE_TRY(CopyOut(archive.data, archivePath));
  } else if (!archivePath.empty() && archivePath[0] == '-') {
    archivePath = platform::JoinPath(".", archivePath);  // no option of unar's
  }

  // Listed first: what it holds and what it unpacks to, before anything is written.
  // Each layer on its own (-nr, as unar's -no-recursion): a .tar.gz yields its .tar, listed and
  // unpacked one level deeper, and a .toast.gz its image, never the image's files as unar reads
  // them.
  // -ja: -j writes names beyond ASCII as broken bytes; -ja escapes them, as JSON may.
  std::vector<std::string> listArguments = {request.lsar, "-ja", "-nr"};
  if (request.encoding) {
    listArguments.push_back("-e");
    listArguments.push_back(UnarEncodingName(*request.encoding));
  }
  listArguments.push_back(archivePath);
  std::string said, errors;
  int code = -1;
  MOVIE_TRY(RunProgram(listArguments, shown, "list", &said, &errors, &code));
  auto listing = ReadArchiveListing(said, shown);
  if (!listing || listing->error) {
    const std::string why = !LastLine(errors).empty() ? LastLine(errors) : "lsar cannot read it";
    return Fail(paramErr, shown + " is " + what + " that cannot be opened (" +
                              (listing ? why : listing.error().reason) + ")");
  }
  for (const ArchiveEntry& entry : listing->entries)
    if (entry.encrypted)
      return Fail(paramErr, shown + " is " + what + " whose entries are encrypted, which is not "
                                "opened (no password is asked for)");
  if (request.leaveOthersAlone) {
    if (auto why = WhyNoMovieIn(*listing)) {
      *leftAlone = shown + " is " + what + ": " + *why;
      return unpacked;
    }
  }
  const uint64_t bytes = UnpackedBytes(*listing);
  if (bytes > request.mostBytes)
    return Fail(memFullErr, shown + " is " + what + " that unpacks to " + std::to_string(bytes) +
                                " bytes, more than the " + std::to_string(request.mostBytes) +
                                " bytes one input may decode");
  if (const std::optional<uint64_t> free = platform::FreeSpace(privatePath)) {
    const uint64_t room = *free > kFreeSpaceKept ? *free - kFreeSpaceKept : 0;
    if (bytes > room)
      return Fail(dskFulErr, shown + " is " + what + " that unpacks to " + std::to_string(bytes) +
                                 " bytes, more than the " + std::to_string(room) +
                                 " bytes free on the disk of " + privatePath + " (" +
                                 std::to_string(*free) + " less 1 GiB kept free)");
  }

  const std::string files = platform::JoinPath(privatePath, "files");
  if (const platform::IoStatus folder = disk.MakeFolder(files); !folder.ok())
    return Fail(ioErr, files + ": the folder cannot be made (" + platform::Describe(folder) + ")");
  std::vector<std::string> arguments = {request.unar, "-forks", "hidden", "-no-directory",
                                        "-force-rename", "-no-recursion", "-o", files};
  if (request.encoding) {
    arguments.push_back("-e");
    arguments.push_back(UnarEncodingName(*request.encoding));
  }
  arguments.push_back(archivePath);
  said.clear();
  errors.clear();
  MOVIE_TRY(RunProgram(arguments, shown, "unpack", &said, &errors, &code));
  if (code != 0) {
    const std::string why = !LastLine(errors).empty() ? LastLine(errors) : LastLine(said);
    return Fail(ioErr, shown + ": unar could not unpack " + what + " (exit code " +
                           std::to_string(code) + (why.empty() ? "" : ": " + why) + ")");
  }

  std::vector<UnpackedFile> listed;
  std::vector<std::string> notes;
  ListUnpacked(files, "", 0, listed, notes);
  for (const std::string& note : notes) unpacked.notes.push_back(shown + ": " + note);
  for (const UnpackedFile& entry : listed) {
    auto data = Slices::WholeFile(entry.path);
    ArchiveFile file;
    file.below = entry.below;
    file.folder = entry.folder;
    file.name = entry.name;
    file.file.info.name = entry.name;
    file.file.shown = shown + ": " + entry.below;
    file.file.wrappers = archive.wrappers;
    file.file.scratch = archive.scratch;
    file.file.scratch.push_back(*held);
    file.file.hostFile = true;
    if (!data) {
      file.file.notes.push_back(data.error().reason);
      unpacked.files.push_back(std::move(file));
      continue;
    }
    file.file.data = std::move(*data);
    const std::string folder = platform::DirectoryName(entry.path);
    ReadAppleDouble(platform::JoinPath(folder, "._" + entry.name), file.file);
    if (!file.file.resource) {
      std::string inMacOsx = platform::JoinPath(files, "__MACOSX");
      if (!entry.folder.empty()) inMacOsx = platform::JoinPath(inMacOsx, entry.folder);
      ReadAppleDouble(platform::JoinPath(inMacOsx, "._" + entry.name), file.file);
    }
    unpacked.files.push_back(std::move(file));
  }
  return unpacked;
}

}  // namespace pipeline
