// The archives collections of Macintosh files come in: StuffIt (1.5 to 5, and the self-extracting
// applications that hold one), Compact Pro, zip, 7z, RAR, tar (bare or compressed), a single
// gzip, bzip2 or xz file, LHA, ARC and cpio. They are recognised here by their own bytes, as a
// disk image is; listing and unpacking them is The Unarchiver's (`lsar -ja`, then `unar -forks
// hidden`), run on the archive into a private folder of ours, whose files each re-enter the
// pipeline's table one level deeper, as a disk image's files do.
#ifndef KESTRUNE_PIPELINE_ARCHIVES_H
#define KESTRUNE_PIPELINE_ARCHIVES_H

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline.h"
#include "shapes.h"

namespace pipeline {

enum class ArchiveFormat {
  kStuffIt,         // "SIT!" (or another "ST.." of 1.5 to 4) with "rLau" at 10; "StuffIt (c)1997-" (5)
  kSelfExtracting,  // a StuffIt archive in the data fork of an application of StuffIt's ('APPL' 'aust')
  kCompactPro,      // 1, volume 1, the offset of a directory whose CRC-32 holds
  kMacZip,          // a zip whose central directory names `__MACOSX/` or `._` entries
  kMacTar,          // a tar whose headers name `__MACOSX/` or `._` entries
  kZip,             // any other zip: "PK" 3 4
  kTar,             // any other tar: a first header whose checksum holds
  kSevenZip,        // "7z" BC AF 27 1C
  kRar,             // "Rar!" 1A 07, of RAR 1.5 to 4 or of 5
  kGzip,            // 1F 8B, deflate, no flag of its own set (a .tar.gz too)
  kBzip2,           // "BZh", a block size, and a block's or the end's magic
  kXz,              // FD "7zXZ" 00
  kLha,             // a header's method "-lh?-" or "-lz?-" at 2, of header level 0 to 2
  kArc,             // 1A, a method, a name of 13 bytes ended by a NUL, a size inside the file
  kCpio,            // "070707", "070701" or "070702", or the old binary magic with a name's length
  kStuffItX,        // "StuffIt!" or "StuffIt?": named, never opened
};

// "a StuffIt archive", "a zip archive made on a Macintosh", "a 7z archive", ...
const char* ArchiveFormatName(ArchiveFormat format);
// Whether unar is run on the format: every one but StuffIt X, which it opens too seldom.
bool UnarOpens(ArchiveFormat format);
// Whether the first bytes are a tar header (a checksum that holds, not all zeros).
bool IsTarHeader(std::span<const uint8_t> block);

// A zip's central directory, and a tar's headers, are read to this many entries at most; past
// them the archive is taken for what its entries so far show.
constexpr std::size_t kMaxArchiveEntries = 1u << 16;
// The central directory of a zip, read whole: at most this many bytes.
constexpr uint64_t kMaxZipDirectory = uint64_t{16} << 20;
// A long name a tar keeps in a record of its own (GNU 'L', POSIX 'x'): at most this many bytes.
constexpr uint64_t kMaxTarLongName = 64u << 10;

// What the bytes are, of the formats above; type and creator are the file's where a wrapper or a
// volume kept them (0 for none), which let a StuffIt or Compact Pro file's weaker marks count.
// Fails only when the bytes cannot be read.
Result<std::optional<ArchiveFormat>> ArchiveFormatOf(movie::shapes::Input& data, uint32_t type,
                                                     uint32_t creator);
// The two listings behind it, each on its own: whether a zip's central directory, or a tar's
// headers, name an entry macOS writes for a resource fork.
Result<bool> ZipMadeOnMac(movie::shapes::Input& data);
Result<bool> TarMadeOnMac(movie::shapes::Input& data);
// Whether the name (a path inside an archive, '/' between its parts) is such an entry: a part
// `__MACOSX`, or a last part that starts with "._".
bool IsMacEntryName(const std::string& name);

// The private folder an archive is unpacked in, beside its outputs: named after the input with
// this added (and eight digits, as every temporary name of ours, here of a hash of the input's
// canonical path, so that two inputs of one name from two folders have folders of their own),
// so that a folder walk passes it by and a run after a kill knows it for its own and removes it.
constexpr const char* kUnpackedSuffix = ".kestrune-unpacked";

// Where unar is: its absolute path, found in the absolute folders of the PATH; nothing when it
// is not there. A run asks once, before it enters any folder it converts.
std::optional<std::string> FindUnar();
// The name unar's -e takes for the encoding: the Macintosh one where both its builds have it
// (ICU's converters and Core Foundation's), else the nearest they share (Shift_JIS for
// MacJapanese, Big5, GB2312, EUC-KR).
const char* UnarEncodingName(movie::MacEncoding encoding);

// The reason an archive is refused without unar: what it is, and the commands that do it by hand
// (quotedInput: the archive's name as the shell takes it).
std::string WithoutUnar(const Recognised& archive, const std::string& quotedInput);
// Where lsar is: beside unar (as The Unarchiver's command line ships them), else on the PATH.
std::optional<std::string> FindLsar(const std::string& unar);

// One entry of an archive as lsar lists it.
struct ArchiveEntry {
  std::string name;               // its path in the archive, '/' between its parts
  std::optional<uint64_t> size;   // what it unpacks to, where the archive records it
  uint64_t compressed = 0;        // what it takes in the archive, where recorded
  bool folder = false, resourceFork = false, encrypted = false, link = false;
};
// What `lsar -ja` says of an archive: its format's name, each entry in the archive's order, the
// parts a split archive is read from, or the error it could not open it with.
struct ArchiveListing {
  std::string format;      // "Zip", "StuffIt", "Gzip" (of a .tar.gz: "Gzip, Tar")
  std::optional<int> error;  // lsar's error number where it could not read the archive
  std::vector<ArchiveEntry> entries;
  std::size_t parts = 1;
};
// lsar's listing is read to this many bytes, and this many entries.
constexpr std::size_t kMaxListingBytes = std::size_t{64} << 20;
// Reads lsar's JSON listing of the archive shown ("Clips.zip"): fails, with a reason starting
// with shown, for text that is not one.
Result<ArchiveListing> ReadArchiveListing(std::string_view json, const std::string& shown);
// An entry smaller than this holds no movie (nor a disk image that could).
constexpr uint64_t kSmallestMovieEntry = 1024;
// Why an archive found by a walk is someone else's and left alone unopened: an Office Open XML,
// OpenDocument, EPUB or Java archive by its first entries, or one whose every entry is smaller
// than kSmallestMovieEntry; nothing when it may hold a movie.
std::optional<std::string> WhyNoMovieIn(const ArchiveListing& listing);
// The bytes every entry of the listing unpacks to, those whose size it does not record counted
// as what they take in the archive (at least that is written).
uint64_t UnpackedBytes(const ArchiveListing& listing);
// Free space kept on the disk the archives are unpacked on: at most its free space less this is
// unpacked.
constexpr uint64_t kFreeSpaceKept = uint64_t{1} << 30;

// A file unar wrote, as a file of the archive: its forks (the resource fork and the type and
// creator from the AppleDouble file unar writes beside it, or a zip's `__MACOSX` entry), its
// path below the archive ("Intro/clip.mov"), its folder there ("Intro") and its name.
struct ArchiveFile {
  MacFile file;
  std::string below, folder, name;
};
// An archive unpacked: its files and the notes on what was not read (links, folders too deep).
struct UnpackedArchive {
  std::vector<ArchiveFile> files;
  std::vector<std::string> notes;
};
// What unpacking takes: the programs, the archive's bytes (file.data, read where they lie when
// it is a whole host file of its own, else copied out into the private folder first), the
// private folder's path, the names' encoding for unar's -e, and the most bytes it may unpack.
struct UnpackRequest {
  std::string unar, lsar;
  const MacFile* archive = nullptr;
  ArchiveFormat format = ArchiveFormat::kZip;
  std::string privateFolder;
  std::optional<movie::MacEncoding> encoding;
  uint64_t mostBytes = 0;
  // A walk's: an archive that holds nothing that could be a movie (WhyNoMovieIn) is left alone
  // unopened, its reason in *leftAlone.
  bool leaveOthersAlone = false;
};
// Lists the archive with lsar and, unless it is refused (not opened: encrypted, lsar cannot read
// it, it would unpack to more than mostBytes or to more than the free space of the private
// folder's disk less kFreeSpaceKept: the reason names both figures), unpacks it with unar into
// the private folder (made anew; one left by an interrupted run goes first). The archive is only
// read; the private folder is held by *folder from when it is made, and its every file's
// MacFile holds it too.
Result<UnpackedArchive> UnpackArchive(const UnpackRequest& request,
                                      std::shared_ptr<Scratch>* folder,
                                      std::optional<std::string>* leftAlone);

// Removes the folder and everything in it, never through a link (a link goes itself).
void RemoveTree(const std::string& folder);

}  // namespace pipeline

#endif
