// The signature reader of the Macintosh's archives, and the listings of zip and tar files that
// tell one made on a Macintosh: a table of byte layouts, each with what it must be taken for.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include "archives.h"
#include "disk.h"
#include "process.h"
#include "bytes_input.h"
#include "reader.h"
#include "../platform/temp_tree.h"

namespace {

using pipeline::ArchiveFormat;
using Bytes = std::vector<uint8_t>;

void Put(Bytes& bytes, std::size_t at, const std::string& text) {
  if (bytes.size() < at + text.size()) bytes.resize(at + text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}
void PutLE(Bytes& out, uint64_t value, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A zip of stored, empty entries: local headers, the central directory, its end record (and a
// comment after it).
Bytes Zip(const std::vector<std::string>& names, const std::string& comment = "") {
  Bytes out, directory;
  for (const std::string& name : names) {
    const uint64_t at = out.size();
    Put(out, out.size(), "PK\3\4");
    PutLE(out, 20, 2);
    for (int i = 0; i < 12; ++i) out.push_back(0);  // flags, method, time, date, CRC
    PutLE(out, 0, 4);
    PutLE(out, 0, 4);
    PutLE(out, name.size(), 2);
    PutLE(out, 0, 2);
    Put(out, out.size(), name);
    Put(directory, directory.size(), "PK\1\2");
    for (int i = 0; i < 24; ++i) directory.push_back(0);
    PutLE(directory, name.size(), 2);
    for (int i = 0; i < 12; ++i) directory.push_back(0);
    PutLE(directory, at, 4);
    Put(directory, directory.size(), name);
  }
  const uint64_t directoryAt = out.size();
  out.insert(out.end(), directory.begin(), directory.end());
  Put(out, out.size(), "PK\5\6");
  PutLE(out, 0, 4);
  PutLE(out, names.size(), 2);
  PutLE(out, names.size(), 2);
  PutLE(out, directory.size(), 4);
  PutLE(out, directoryAt, 4);
  PutLE(out, comment.size(), 2);
  Put(out, out.size(), comment);
  return out;
}

// A tar header block for an entry of `size` bytes (then its padded body, zeros), with its
// checksum; ustar magic unless told otherwise.
void TarEntry(Bytes& out, const std::string& name, std::size_t size, char type = '0',
              bool ustar = true, bool checksum = true, const std::string& body = "") {
  Bytes header(512, 0);
  Put(header, 0, name.substr(0, 100));
  char number[13];
  std::snprintf(number, sizeof number, "%011zo", size);
  Put(header, 124, number);
  header[156] = static_cast<uint8_t>(type);
  if (ustar) Put(header, 257, std::string("ustar\0" "00", 8));
  Put(header, 148, "        ");
  unsigned sum = 0;
  for (uint8_t b : header) sum += b;
  std::snprintf(number, sizeof number, "%06o", checksum ? sum : sum + 1);
  Put(header, 148, std::string(number) + std::string(1, '\0'));
  out.insert(out.end(), header.begin(), header.end());
  Bytes data(body.begin(), body.end());
  data.resize((size + 511) / 512 * 512, 0);
  out.insert(out.end(), data.begin(), data.end());
}

Bytes Tar(const std::vector<std::string>& names) {
  Bytes out;
  for (const std::string& name : names) TarEntry(out, name, 3);
  out.resize(out.size() + 1024, 0);
  return out;
}

Bytes StuffIt(const std::string& magic) {
  Bytes out(22 + 112, 0);
  Put(out, 0, magic);
  Put(out, 10, "rLau");
  out[14] = 1;
  return out;
}

// CRC-32 (reflected 0xEDB88320) from all ones and not inverted at the end, a bit at a time.
uint32_t DirectoryCrc(const Bytes& bytes, std::size_t from) {
  uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return crc;
}

// A Compact Pro archive of empty entries (a name ending in '/' a folder, with 2 bytes of fields,
// else a file with 45), its directory at `offset` (at least 8: zeros before it, but the header),
// after `comment` bytes of comment; its CRC as Compact Pro writes it unless told otherwise, and
// `count` entries said when it is not -1.
Bytes CompactPro(const std::vector<std::string>& names, uint32_t offset = 8, bool crcHolds = true,
                 int count = -1, std::size_t comment = 0) {
  Bytes out(std::max<uint32_t>(offset, 8), 0);
  out[0] = 1;
  out[1] = 1;
  out[2] = 0x5A;  // the word that ties an archive's volumes together
  movie::StoreU32BE(out.data() + 4, offset);
  PutLE(out, 0, 4);
  out.push_back(static_cast<uint8_t>((count < 0 ? names.size() : count) >> 8));
  out.push_back(static_cast<uint8_t>(count < 0 ? names.size() : count));
  out.push_back(static_cast<uint8_t>(comment));
  out.resize(out.size() + comment, 'c');
  for (const std::string& name : names) {
    const bool folder = name.back() == '/';
    const std::string shown = folder ? name.substr(0, name.size() - 1) : name;
    out.push_back(static_cast<uint8_t>(shown.size() | (folder ? 0x80 : 0)));
    Put(out, out.size(), shown);
    out.resize(out.size() + (folder ? 2 : 45), 0);
  }
  const uint32_t crc = DirectoryCrc(out, offset + 4) ^ (crcHolds ? 0 : 1);
  movie::StoreU32BE(out.data() + offset, crc);
  return out;
}

// The text's bytes, then zeros to a tar block's length (no tar header: the checksum fails).
Bytes Magic(const std::string& text) {
  Bytes out(text.begin(), text.end());
  out.resize(512, 0x55);
  return out;
}

// An LHA header of level `level` with the method given.
Bytes Lha(const std::string& method, uint8_t level) {
  Bytes out(200, 0);
  out[0] = 30;
  Put(out, 2, method);
  out[20] = level;
  return out;
}

// An ARC header: its method, name (NUL after it where it fits in 13 bytes) and stored length,
// in a file of 200 bytes.
Bytes Arc(uint8_t method, const std::string& name, uint32_t stored) {
  Bytes out(200, 0);
  out[0] = 0x1A;
  out[1] = method;
  Put(out, 2, name);
  for (int i = 0; i < 4; ++i) out[15 + i] = static_cast<uint8_t>(stored >> (8 * i));
  return out;
}

// An old binary cpio header whose name's length is 9 ("clip.mov" and its NUL); its NUL is at
// nulAt after the name's start.
Bytes BinaryCpio(bool little, std::size_t nulAt) {
  Bytes out(200, 'x');
  out[0] = little ? 0xC7 : 0x71;
  out[1] = little ? 0x71 : 0xC7;
  out[20] = little ? 9 : 0;
  out[21] = little ? 0 : 9;
  Put(out, 26, "clip.mov");
  out[26 + nulAt - 1] = 0;
  return out;
}

struct Case {
  const char* what;
  Bytes bytes;
  uint32_t type = 0, creator = 0;
  std::optional<ArchiveFormat> expected;
};

TEST(ArchiveFormatOf, TakesEachLayoutForWhatItIs) {
  const uint32_t kSit = movie::FourCC("SIT!"), kAppl = movie::FourCC("APPL"),
                 kAust = movie::FourCC("aust"), kPact = movie::FourCC("PACT");
  Bytes banner;
  Put(banner, 0, "StuffIt (c)1997-2001 Aladdin Systems, Inc., http://www.aladdinsys.com/StuffIt/\r\n");
  banner.resize(200, 0);
  Bytes longPax;
  const std::string record = "40 path=Movies/Intro/Deep/Deeper/._clip\n";
  TarEntry(longPax, "PaxHeader", record.size(), 'x', true, true, record);
  TarEntry(longPax, "clip", 3);
  longPax.resize(longPax.size() + 1024, 0);
  Bytes gnuLong;
  const std::string longName = std::string(120, 'a') + "/._clip";
  TarEntry(gnuLong, "././@LongLink", longName.size() + 1, 'L', true, true, longName);
  TarEntry(gnuLong, std::string(100, 'a'), 3);
  gnuLong.resize(gnuLong.size() + 1024, 0);
  Bytes badSum;
  TarEntry(badSum, "._clip", 3, '0', true, /*checksum=*/false);
  Bytes oldTar;
  TarEntry(oldTar, "dir/._clip", 3, '0', /*ustar=*/false);
  Bytes sizePastEnd;
  TarEntry(sizePastEnd, "clip", 1 << 20);
  sizePastEnd.resize(2048);
  TarEntry(sizePastEnd, "._clip", 3);

  const std::vector<Case> cases = {
      {"StuffIt 1.5", StuffIt("SIT!"), 0, 0, ArchiveFormat::kStuffIt},
      {"StuffIt 4 magic", StuffIt("ST46"), 0, 0, ArchiveFormat::kStuffIt},
      {"rLau after another magic, untyped", StuffIt("XXXX"), 0, 0, std::nullopt},
      {"rLau after another magic, typed SIT!", StuffIt("XXXX"), kSit, kSit, ArchiveFormat::kStuffIt},
      {"StuffIt 5 banner", banner, 0, 0, ArchiveFormat::kStuffIt},
      {"StuffIt in StuffIt's application", StuffIt("SIT!"), kAppl, kAust,
       ArchiveFormat::kSelfExtracting},
      {"StuffIt 5 in StuffIt's application", banner, kAppl, kAust, ArchiveFormat::kSelfExtracting},
      {"another application", Bytes(200, 0), kAppl, kAust, std::nullopt},
      {"Compact Pro", CompactPro({"clip.mov"}), 0, 0, ArchiveFormat::kCompactPro},
      {"Compact Pro with a folder and a comment",
       CompactPro({"Movies/", "clip.mov", "notes"}, 8, true, -1, 20), 0, 0,
       ArchiveFormat::kCompactPro},
      // Media that begin with 1, 1 and a number that points inside them are not one.
      {"Compact Pro whose directory CRC fails, untyped", CompactPro({"clip.mov"}, 8, false), 0,
       0, std::nullopt},
      {"Compact Pro whose directory CRC fails, typed PACT", CompactPro({"clip.mov"}, 8, false),
       kPact, 0, ArchiveFormat::kCompactPro},
      {"Compact Pro directory past the end", [] {
         Bytes c = CompactPro({"clip.mov"});
         movie::StoreU32BE(c.data() + 4, 0x7FFFFFF0);
         return c;
       }(), 0, 0, std::nullopt},
      {"Compact Pro directory cut short", CompactPro({"clip.mov"}, 8, true, 2), 0, 0,
       std::nullopt},
      {"Compact Pro without entries", CompactPro({}, 8, true), kPact, 0, std::nullopt},
      {"zip with __MACOSX", Zip({"clip.mov", "__MACOSX/._clip.mov"}), 0, 0, ArchiveFormat::kMacZip},
      {"zip with ._ in a folder", Zip({"a/clip", "a/._clip"}), 0, 0, ArchiveFormat::kMacZip},
      {"zip behind a comment", Zip({"__MACOSX/._x"}, std::string(300, 'c')), 0, 0,
       ArchiveFormat::kMacZip},
      {"zip of a PC", Zip({"clip.mov", "readme._txt", "._"}), 0, 0, ArchiveFormat::kZip},
      {"zip cut before its end record: a zip still, for unar to judge", [] {
         Bytes z = Zip({"__MACOSX/._x"});
         z.resize(z.size() - 4);
         return z;
       }(), 0, 0, ArchiveFormat::kZip},
      {"tar with ._", Tar({"clip.mov", "._clip.mov"}), 0, 0, ArchiveFormat::kMacTar},
      {"tar of ./ names", Tar({"./clip.mov", "./._clip.mov"}), 0, 0, ArchiveFormat::kMacTar},
      {"tar of a PC", Tar({"clip.mov", "notes.txt"}), 0, 0, ArchiveFormat::kTar},
      {"tar with a POSIX long name", longPax, 0, 0, ArchiveFormat::kMacTar},
      {"tar with a GNU long name", gnuLong, 0, 0, ArchiveFormat::kMacTar},
      {"tar of a bad checksum", badSum, 0, 0, std::nullopt},
      {"tar without ustar magic", oldTar, 0, 0, ArchiveFormat::kMacTar},
      {"tar entry past the end: its first header holds", sizePastEnd, 0, 0, ArchiveFormat::kTar},
      {"7z", Magic("7z\xBC\xAF\x27\x1C\0\4"), 0, 0, ArchiveFormat::kSevenZip},
      {"RAR 4", Magic("Rar!\x1A\x07\0"), 0, 0, ArchiveFormat::kRar},
      {"RAR 5", Magic("Rar!\x1A\x07\x01\0"), 0, 0, ArchiveFormat::kRar},
      {"gzip", Magic("\x1F\x8B\x08\x08\0\0\0\0\0\x03"), 0, 0, ArchiveFormat::kGzip},
      {"gzip with a reserved flag", Magic("\x1F\x8B\x08\x20\0\0\0\0\0\x03"), 0, 0,
       std::nullopt},
      {"gzip of another method", Magic("\x1F\x8B\x07\0\0\0\0\0\0\x03"), 0, 0, std::nullopt},
      {"bzip2", Magic("BZh91AY&SY"), 0, 0, ArchiveFormat::kBzip2},
      {"bzip2 of nothing", Magic("BZh9\x17\x72\x45\x38\x50\x90"), 0, 0, ArchiveFormat::kBzip2},
      {"BZh without a block", Magic("BZh9 text"), 0, 0, std::nullopt},
      {"a UDIF image whose first chunk is bzip2", [] {
         Bytes b = Magic("BZh91AY&SY");
         b.resize(4096, 0);
         Put(b, b.size() - 512, "koly");
         return b;
       }(), 0, 0, std::nullopt},
      {"xz", Magic(std::string("\xFD" "7zXZ\0\0\x04", 8)), 0, 0, ArchiveFormat::kXz},
      {"xz without its NUL", Magic("\xFD" "7zXZ!"), 0, 0, std::nullopt},
      {"LHA -lh5-", Lha("-lh5-", 1), 0, 0, ArchiveFormat::kLha},
      {"LHA -lz5-", Lha("-lz5-", 0), 0, 0, ArchiveFormat::kLha},
      {"LHA of header level 3", Lha("-lh5-", 3), 0, 0, std::nullopt},
      {"LHA of another method", Lha("-lh9-", 1), 0, 0, std::nullopt},
      {"ARC", Arc(8, "CLIP.MOV", 100), 0, 0, ArchiveFormat::kArc},
      {"ARC name without its NUL", Arc(8, "ABCDEFGHIJKLM", 100), 0, 0, std::nullopt},
      {"ARC stored past the end", Arc(8, "CLIP.MOV", 1000), 0, 0, std::nullopt},
      {"ARC of method 0 (its end)", Arc(0, "CLIP.MOV", 100), 0, 0, std::nullopt},
      {"cpio new ASCII", Magic("070701000000"), 0, 0, ArchiveFormat::kCpio},
      {"cpio old ASCII", Magic("070707000000"), 0, 0, ArchiveFormat::kCpio},
      {"cpio binary, little-endian", BinaryCpio(true, 9), 0, 0, ArchiveFormat::kCpio},
      {"cpio binary, big-endian", BinaryCpio(false, 9), 0, 0, ArchiveFormat::kCpio},
      {"cpio binary without its name's NUL", BinaryCpio(true, 4), 0, 0, std::nullopt},
      {"StuffIt X", Magic("StuffIt!"), 0, 0, ArchiveFormat::kStuffItX},
      {"empty", Bytes(), 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    BytesInput input(c.bytes);
    auto format = pipeline::ArchiveFormatOf(input, c.type, c.creator);
    ASSERT_TRUE(format.ok()) << c.what << ": " << format.error().reason;
    EXPECT_EQ(*format, c.expected) << c.what;
  }
}

TEST(ArchiveFormatOf, MacEntryNames) {
  const std::pair<const char*, bool> names[] = {
      {"__MACOSX/._clip.mov", true}, {"a/__MACOSX/b", true}, {"a/._b", true},
      {"._b", true},                 {"._", false},          {"._a/b", false},
      {"a._b", false},               {"__MACOSXY/b", false}, {"", false},
  };
  for (const auto& [name, mac] : names) EXPECT_EQ(pipeline::IsMacEntryName(name), mac) << name;
}

}  // namespace

namespace {

// lsar's listings, as -ja writes them: the entries, their sizes and marks, an error, the parts.
TEST(ReadArchiveListing, TakesTheEntriesAndTheirMarks) {
  const std::string json = R"({
    "lsarFormatVersion": 2,
    "lsarContents": [
      {"XADFileName": "Caf\u00e9/clip.mov", "XADFileSize": 5000, "XADCompressedSize": 400},
      {"XADFileName": "Caf\u00e9", "XADIsDirectory": 1},
      {"XADFileName": "clip.mov", "XADIsResourceFork": 1, "XADFileSize": 40},
      {"XADFileName": "Game.toast", "XADCompressedSize": 900}
    ],
    "lsarFormatName": "Gzip", "lsarInnerFormatName": "Tar",
    "lsarProperties": {"XADVolumes": ["a.part1.rar", "a.part2.rar"]}
  })";
  auto listing = pipeline::ReadArchiveListing(json, "a.rar");
  ASSERT_TRUE(listing.ok()) << listing.error().reason;
  EXPECT_EQ(listing->format, "Gzip, Tar");
  EXPECT_FALSE(listing->error);
  EXPECT_EQ(listing->parts, 2u);
  ASSERT_EQ(listing->entries.size(), 4u);
  EXPECT_EQ(listing->entries[0].name, "Caf\xC3\xA9/clip.mov");
  EXPECT_EQ(listing->entries[0].size, 5000u);
  EXPECT_TRUE(listing->entries[1].folder);
  EXPECT_TRUE(listing->entries[2].resourceFork);
  EXPECT_FALSE(listing->entries[3].size);
  // A size not recorded counts as what the entry takes in the archive.
  EXPECT_EQ(pipeline::UnpackedBytes(*listing), 5000u + 40u + 900u);
  EXPECT_FALSE(pipeline::WhyNoMovieIn(*listing));

  auto failed = pipeline::ReadArchiveListing(
      R"({"lsarContents": [], "lsarError": 2, "lsarFormatName": "StuffIt X"})", "x.sitx");
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->error, 2);
  for (const char* bad : {"", "not json", "[1, 2]", R"({"lsarContents": 3})",
                          R"({"lsarContents": [3]})"}) {
    auto refused = pipeline::ReadArchiveListing(bad, "a.zip");
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().reason.rfind("a.zip: lsar's listing", 0), 0u) << bad;
  }
}

// Someone else's archives, left alone by a walk: by their first entries, or every entry small.
TEST(WhyNoMovieIn, TellsOtherPeoplesArchives) {
  const auto listing = [](std::vector<std::pair<std::string, uint64_t>> entries) {
    pipeline::ArchiveListing l;
    for (auto& [name, size] : entries) l.entries.push_back({name, size, 0});
    return l;
  };
  const struct {
    const char* what;
    pipeline::ArchiveListing listing;
    std::optional<std::string> why;
  } cases[] = {
      {"docx", listing({{"[Content_Types].xml", 1500}, {"word/document.xml", 90000}}),
       "an Office Open XML document"},
      {"epub", listing({{"mimetype", 20}, {"OEBPS/video.mp4", 900000}}),
       "an OpenDocument or EPUB file"},
      {"jar", listing({{"META-INF/", 0}, {"META-INF/MANIFEST.MF", 60}, {"a.class", 9000}}),
       "a Java archive"},
      {"small files", listing({{"readme.txt", 1023}, {"notes.txt", 12}}),
       "every entry of it is smaller than 1 KiB"},
      {"empty", listing({}), "it is empty"},
      {"a movie", listing({{"readme.txt", 10}, {"clip.mov", 1024}}), std::nullopt},
      {"mimetype not first", listing({{"clip.mov", 90000}, {"mimetype", 20}}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pipeline::WhyNoMovieIn(c.listing), c.why) << c.what;
  pipeline::ArchiveListing unknown;
  unknown.entries.push_back({"Game.toast", std::nullopt, 100});
  EXPECT_FALSE(pipeline::WhyNoMovieIn(unknown)) << "a size not recorded may be large";
}

}  // namespace

namespace {

// Where archives are unpacked is the caller's: a dry run names the system's temporary folder, so
// that nothing is written beside the user's files. The private folder goes there (one an
// interrupted run left there is removed first), and is gone once what was recognised goes.
TEST(UnpackFolder, IsWhereTheOptionsPutIt) {
  const std::optional<std::string> unar = pipeline::FindUnar();
  if (!unar || !pipeline::FindLsar(*unar)) GTEST_SKIP() << "unar and lsar are not on the PATH";
  testing_tree::TempTree beside, scratch;
  const std::string input = beside.Name("notes.zip");
  const Bytes zip = Zip({"notes.txt", "more/readme.txt"});
  std::ofstream(input, std::ios::binary)
      .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
  const std::optional<std::string> canonical = platform::CurrentDisk().CanonicalPath(input);
  ASSERT_TRUE(canonical);
  const std::string left = platform::TemporaryNameBeside(
      platform::JoinPath(scratch.Name(), "notes.zip"), pipeline::kUnpackedSuffix, *canonical);
  std::filesystem::create_directories(std::filesystem::path(left) / "files");
  pipeline::Options options;
  options.unar = *unar;
  options.unpackFolder = scratch.Name();
  {
    auto found = pipeline::Recognise(input, options);
    ASSERT_TRUE(found.ok()) << found.error().reason;
    EXPECT_EQ(found->kind, pipeline::Recognised::Kind::kNothing);
    EXPECT_EQ(found->reason, "no movie: notes.zip is a zip archive holding no movie");
    ASSERT_FALSE(found->notes.empty());
    EXPECT_EQ(found->notes.front(), left + " was left by an interrupted run and is removed");
    EXPECT_EQ(beside.Names(), std::vector<std::string>{"notes.zip"});
  }
  EXPECT_TRUE(scratch.Names().empty());
}

}  // namespace
