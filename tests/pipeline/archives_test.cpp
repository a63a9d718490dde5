// The signature reader of the Macintosh's archives, and the listings of zip and tar files that
// tell one made on a Macintosh: a table of byte layouts, each with what it must be taken for.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "archives.h"
#include "bytes_input.h"
#include "reader.h"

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
      {"zip of a PC", Zip({"clip.mov", "readme._txt", "._"}), 0, 0, std::nullopt},
      {"zip cut before its end record", [] {
         Bytes z = Zip({"__MACOSX/._x"});
         z.resize(z.size() - 4);
         return z;
       }(), 0, 0, std::nullopt},
      {"tar with ._", Tar({"clip.mov", "._clip.mov"}), 0, 0, ArchiveFormat::kMacTar},
      {"tar of ./ names", Tar({"./clip.mov", "./._clip.mov"}), 0, 0, ArchiveFormat::kMacTar},
      {"tar of a PC", Tar({"clip.mov", "notes.txt"}), 0, 0, std::nullopt},
      {"tar with a POSIX long name", longPax, 0, 0, ArchiveFormat::kMacTar},
      {"tar with a GNU long name", gnuLong, 0, 0, ArchiveFormat::kMacTar},
      {"tar of a bad checksum", badSum, 0, 0, std::nullopt},
      {"tar without ustar magic", oldTar, 0, 0, ArchiveFormat::kMacTar},
      {"tar entry past the end", sizePastEnd, 0, 0, std::nullopt},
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
