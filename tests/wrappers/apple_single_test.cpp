// The AppleSingle / AppleDouble entry table: our writer's files (tools/fixtures/macforks.py,
// laid out as the format describes) give their forks as ranges; a damaged table is refused
// with its defect; an AppleDouble file rewritten without its resource fork keeps every other
// entry byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "result_codes.h"
#include "resource_fork.h"
#include "resource_fork_builder.h"
#include "apple_single.h"
#include "shapes_test_support.h"

namespace {

using movie::shapes::AppleEntry;
using movie::shapes::AppleTable;
using movie::shapes::Bid;
using movie::shapes::Forks;
using movie::shapes::MemoryInput;
using movie::shapes::ParseAppleTable;
using movie_test::AppendU16;
using movie_test::AppendU32;
using movie_test::Bytes;
using movie_test::Digest;
using movie_test::RangeBytes;
using testing::HasSubstr;

constexpr uint32_t kFinderInfo = movie::shapes::kAppleFinderInfoEntry;
constexpr uint32_t kComment = movie::shapes::kAppleCommentEntry;
constexpr uint32_t kResource = movie::kAppleResourceForkEntry;
constexpr uint32_t kData = movie::shapes::kAppleDataForkEntry;

using movie_test::BuildAppleFile;

Bytes Entry(const Bytes& file, const AppleTable& table, uint32_t id) {
  const AppleEntry* e = table.Find(id);
  return e ? RangeBytes(file, {e->offset, e->length}) : Bytes{};
}

TEST(AppleSingle, OurWritersFilesGiveTheirForksAsRanges) {
  auto forks = movie_test::ReadFixtureForks();
  if (!forks) GTEST_SKIP() << "shapes_fixtures not found (KESTRUNE_SOURCE_DIR)";
  for (const char* name : {"v1.as", "v2.as"}) {
    SCOPED_TRACE(name);
    auto file = movie_test::ReadShapesFixture(name);
    ASSERT_TRUE(file);
    MemoryInput input(*file, name);
    auto bid = movie::shapes::kAppleSingleShape.bid(input);
    ASSERT_TRUE(bid.ok());
    EXPECT_EQ(*bid, Bid::kChecked);
    movie_test::KeepingSink unused;
    auto read = movie::shapes::kAppleSingleShape.read(input, unused);
    ASSERT_TRUE(read.ok()) << read.error().reason;
    EXPECT_EQ(read->kind, Forks::Kind::kRanges);
    EXPECT_EQ(Digest(RangeBytes(*file, read->data)), forks->data);
    EXPECT_EQ(Digest(RangeBytes(*file, read->resource)), forks->resource);
    EXPECT_EQ(read->info.type, movie::FourCC("MooV"));
    EXPECT_TRUE(unused.data.empty() && unused.resource.empty());
  }
  auto v1 = movie_test::ReadShapesFixture("v1.as");
  MemoryInput input(*v1, "v1.as");
  auto table = movie::shapes::ReadAppleTable(input);
  ASSERT_TRUE(table.ok());
  EXPECT_EQ(table->version, movie::shapes::kAppleVersion1);
  EXPECT_EQ(std::string(table->filler.begin(), table->filler.end()), "Macintosh       ");
  movie_test::KeepingSink unused;
  EXPECT_EQ(movie::shapes::kAppleSingleShape.read(input, unused)->info.name, "Clip");
}

TEST(AppleSingle, DamagedTablesAreRefusedWithTheirDefect) {
  const Bytes good = BuildAppleFile({{kFinderInfo, Bytes(32, 1)}, {kResource, Bytes(40, 2)}});
  struct Damage {
    const char* name;
    std::size_t at;  // a 32-bit field of the table to overwrite (or, with size, the length)
    uint32_t value;
    const char* reason;
  };
  const std::size_t first = 26, second = 26 + 12;
  const std::vector<Damage> damages = {
      {"OffsetPastEnd", second + 4, 0xFFFFFF00u, "resource fork entry runs past the end of the file"},
      {"LengthPastEnd", second + 8, 41 + 32, "resource fork entry runs past the end of the file"},
      {"OverTheTable", first + 4, 30, "Finder info entry overlaps the entry table"},
      {"IdTwice", second, kFinderInfo, "Finder info entry comes twice"},
      {"UnknownVersion", 4, 0x00030000, "version 3 is not one this tool reads"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    Bytes bad = good;
    movie::StoreU32BE(bad.data() + d.at, d.value);
    auto table = ParseAppleTable(bad, bad.size(), "._clip.mov");
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().code, mapReadErr);
    EXPECT_EQ(table.error().reason, std::string("._clip.mov: AppleDouble ") + d.reason);
  }
  // Counts: more entries than the file has room for, and more than the cap in a file that has.
  Bytes tooMany = good;
  movie::StoreU16BE(tooMany.data() + 24, 9);
  EXPECT_THAT(ParseAppleTable(tooMany, tooMany.size(), "x").error().reason,
              HasSubstr("entry list runs past the end of the file"));
  Bytes huge = good;
  movie::StoreU16BE(huge.data() + 24, 300);
  huge.resize(26 + 300 * 12, 0);
  EXPECT_THAT(ParseAppleTable(huge, huge.size(), "x").error().reason,
              HasSubstr("lists 300 entries, more than the 256 this tool reads"));
  // A table that is longer than the bytes handed over, though the file is long enough.
  EXPECT_THAT(ParseAppleTable(std::span(good).first(30), good.size(), "x").error().reason,
              HasSubstr("entry list is cut short"));
  for (std::size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ParseAppleTable(std::span(good).first(n), n, "x").ok());
  }
}

TEST(AppleSingle, RewritingWithoutTheResourceForkKeepsEveryOtherByte) {
  auto comment = movie_test::ReadShapesFixture("comment.ad");
  auto v2 = movie_test::ReadShapesFixture("v2.as");
  if (!comment || !v2) GTEST_SKIP() << "shapes_fixtures not found (KESTRUNE_SOURCE_DIR)";
  // The fork last (AppleDouble, after Finder info and a comment), and between Finder info and
  // the data fork (AppleSingle); and a fork-less file, which stays as it was.
  const Bytes forkless = BuildAppleFile({{kFinderInfo, Bytes(32, 1)}, {kComment, Bytes(5, 'c')}});
  for (const Bytes* file : std::vector<const Bytes*>{&*comment, &*v2, &forkless}) {
    MemoryInput input(*file, "._clip.mov");
    auto before = movie::shapes::ReadAppleTable(input);
    ASSERT_TRUE(before.ok()) << before.error().reason;
    movie_test::BytesSink out;
    ASSERT_TRUE(movie::shapes::WriteAppleWithoutResourceFork(input, *before, out).ok());
    auto after = ParseAppleTable(out.bytes_, out.bytes_.size(), "rewritten");
    ASSERT_TRUE(after.ok()) << after.error().reason;
    EXPECT_EQ(after->magic, before->magic);
    EXPECT_EQ(after->filler, before->filler);
    const AppleEntry* fork = before->Find(kResource);
    if (fork) {
      ASSERT_NE(after->Find(kResource), nullptr);
      EXPECT_EQ(after->Find(kResource)->length, 0u);
    }
    EXPECT_EQ(out.bytes_.size(), file->size() - (fork ? fork->length : 0));
    ASSERT_EQ(after->entries.size(), before->entries.size());
    for (const AppleEntry& e : before->entries) {
      if (e.id == kResource) continue;
      SCOPED_TRACE(e.id);
      EXPECT_EQ(Entry(out.bytes_, *after, e.id), Entry(*file, *before, e.id));
    }
  }
  auto forks = movie_test::ReadFixtureForks();
  MemoryInput input(*comment, "._clip.mov");
  auto table = movie::shapes::ReadAppleTable(input);
  const Bytes kept = Entry(*comment, *table, kComment);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), forks->comment);
}

// A ._ file as macOS writes it for a file with extended attributes: the Finder info entry at 50
// holds 32 bytes of Finder info, 2 of padding and an 'ATTR' header whose offsets count from the
// start of the file, then the attributes' entries and values; the total size is where they end
// and the resource fork follows. The layouts no macOS writes: the fork before the Finder info,
// so that the entry must move; a total size that counts the fork's bytes too (the file's length).
struct Attribute {
  std::string name;
  Bytes value;
};
enum class Layout { kMacOs, kForkFirst, kTotalCountsTheFork };
Bytes MacOsAppleDouble(const std::vector<Attribute>& attributes, const Bytes& fork,
                       Layout layout = Layout::kMacOs) {
  const bool forkFirst = layout == Layout::kForkFirst;
  const uint32_t infoAt = forkFirst ? 50 + static_cast<uint32_t>(fork.size()) : 50;
  Bytes entries;
  uint32_t dataLength = 0;
  for (const Attribute& a : attributes) dataLength += static_cast<uint32_t>(a.value.size());
  std::size_t entriesLength = 0;
  for (const Attribute& a : attributes) entriesLength += (11 + a.name.size() + 1 + 3) / 4 * 4;
  const uint32_t dataStart = infoAt + 34 + 36 + static_cast<uint32_t>(entriesLength);
  uint32_t valueAt = dataStart;
  for (const Attribute& a : attributes) {
    const std::size_t start = entries.size();
    AppendU32(entries, valueAt);
    AppendU32(entries, static_cast<uint32_t>(a.value.size()));
    AppendU16(entries, 0);
    entries.push_back(static_cast<uint8_t>(a.name.size() + 1));
    entries.insert(entries.end(), a.name.begin(), a.name.end());
    entries.push_back(0);
    entries.resize(start + (entries.size() - start + 3) / 4 * 4, 0);
    valueAt += static_cast<uint32_t>(a.value.size());
  }
  Bytes info(32, 0);
  std::copy_n("MooVTVOD", 8, info.begin());
  info.resize(34, 0);
  AppendU32(info, movie::FourCC("ATTR"));
  AppendU32(info, 0x1234);                     // debug tag
  AppendU32(info, valueAt);                    // total size: the end of the values
  AppendU32(info, dataStart);
  AppendU32(info, dataLength);
  info.resize(info.size() + 12, 0);            // reserved
  AppendU16(info, 0);                          // flags
  AppendU16(info, static_cast<uint16_t>(attributes.size()));
  info.insert(info.end(), entries.begin(), entries.end());
  for (const Attribute& a : attributes) info.insert(info.end(), a.value.begin(), a.value.end());
  Bytes file = forkFirst ? BuildAppleFile({{kResource, fork}, {kFinderInfo, info}})
                         : BuildAppleFile({{kFinderInfo, info}, {kResource, fork}});
  EXPECT_EQ(movie::LoadU32BE(file.data() + 26 + (forkFirst ? 16 : 4)), infoAt);
  EXPECT_EQ(movie::LoadU32BE(file.data() + 26 + (forkFirst ? 4 : 16)), forkFirst ? 50 : valueAt)
      << "the fork's offset";
  if (layout == Layout::kTotalCountsTheFork)
    movie::StoreU32BE(file.data() + infoAt + 34 + 8, static_cast<uint32_t>(file.size()));
  return file;
}

uint32_t TotalSize(const Bytes& file) {
  auto table = ParseAppleTable(file, file.size(), "._clip.mov");
  return table.ok() && table->Find(kFinderInfo)
             ? movie::LoadU32BE(file.data() + table->Find(kFinderInfo)->offset + 34 + 8)
             : 0;
}

// The attributes as macOS reads them: the 'ATTR' header at 34 bytes into the Finder info entry,
// every offset from the start of the file; the total size must lie inside the file.
std::vector<Attribute> ReadAttributes(const Bytes& file) {
  auto table = ParseAppleTable(file, file.size(), "._clip.mov");
  if (!table.ok()) return {};
  const AppleEntry* info = table->Find(kFinderInfo);
  if (!info) return {};
  const std::size_t header = info->offset + 34;
  EXPECT_EQ(movie::LoadU32BE(file.data() + header), movie::FourCC("ATTR"));
  EXPECT_LE(movie::LoadU32BE(file.data() + header + 8), file.size()) << "total size";
  EXPECT_LE(movie::LoadU32BE(file.data() + header + 12), file.size()) << "data start";
  std::vector<Attribute> attributes;
  std::size_t at = header + 36;
  for (uint16_t i = 0; i < movie::LoadU16BE(file.data() + header + 34); ++i) {
    const uint32_t offset = movie::LoadU32BE(file.data() + at);
    const uint32_t length = movie::LoadU32BE(file.data() + at + 4);
    const uint8_t nameLength = file[at + 10];
    if (offset > file.size() || length > file.size() - offset) return {};
    attributes.push_back({std::string(file.begin() + at + 11, file.begin() + at + 10 + nameLength),
                          Bytes(file.begin() + offset, file.begin() + offset + length)});
    at += (11 + nameLength + 3) / 4 * 4;
  }
  return attributes;
}

bool operator==(const Attribute& a, const Attribute& b) {
  return a.name == b.name && a.value == b.value;
}

// The extended attributes of a ._ file read the same after its resource fork is taken out, and
// the total size of their header is the rewritten file's length: with the layout macOS writes
// (the fork last) nothing but the fork's bytes change; with the fork first, the Finder info
// moves and every offset of its attributes moves with it; a total size that counted the fork
// comes down with the file (it stayed at 1,400 in a file cut to 190 bytes).
TEST(AppleSingle, RewritingKeepsTheExtendedAttributesMacOsKeepsInTheFinderInfo) {
  const std::string tags = "bplist00\xa1\x01UREDa\x0a\x08\x0a";
  const std::vector<Attribute> attributes = {
      {"com.apple.metadata:_kMDItemUserTags", Bytes(tags.begin(), tags.end())},
      {"com.apple.quarantine", Bytes{'0', '0', '8', '3', ';', 'T', 'A', 'G'}},
      {"com.apple.metadata:kMDItemWhereFroms", Bytes(40, 'w')},
  };
  const Bytes fork = movie_test::BuildResourceFork({{movie::FourCC("moov"), 128, Bytes(8, 7), std::nullopt}});
  const std::pair<Layout, const char*> layouts[] = {
      {Layout::kMacOs, "macOS layout"},
      {Layout::kForkFirst, "fork before the Finder info"},
      {Layout::kTotalCountsTheFork, "total size counting the fork"}};
  for (const auto& [layout, what] : layouts) {
    SCOPED_TRACE(what);
    const Bytes file = MacOsAppleDouble(attributes, fork, layout);
    ASSERT_EQ(ReadAttributes(file), attributes);
    MemoryInput input(file, "._clip.mov");
    auto table = movie::shapes::ReadAppleTable(input);
    ASSERT_TRUE(table.ok()) << table.error().reason;
    movie_test::BytesSink out;
    auto written = movie::shapes::WriteAppleWithoutResourceFork(input, *table, out);
    ASSERT_TRUE(written.ok()) << written.error().reason;
    EXPECT_EQ(out.bytes_.size(), file.size() - fork.size());
    EXPECT_EQ(ReadAttributes(out.bytes_), attributes);
    EXPECT_EQ(TotalSize(out.bytes_), out.bytes_.size());
    if (layout == Layout::kMacOs) {
      EXPECT_TRUE(std::equal(out.bytes_.begin() + 26 + 24, out.bytes_.end(), file.begin() + 50))
          << "the Finder info and its attributes stay where they were";
    }
  }
}

TEST(AppleSingle, AnEntrySharingBytesWithTheResourceForkIsNotRewritten) {
  Bytes file = BuildAppleFile({{kFinderInfo, Bytes(32, 1)}, {kResource, Bytes(40, 2)}});
  movie::StoreU32BE(file.data() + 26 + 8, 40);  // Finder info now runs into the fork
  MemoryInput input(file, "._clip.mov");
  auto table = movie::shapes::ReadAppleTable(input);
  ASSERT_TRUE(table.ok()) << table.error().reason;
  movie_test::BytesSink out;
  auto written = movie::shapes::WriteAppleWithoutResourceFork(input, *table, out);
  ASSERT_FALSE(written.ok());
  EXPECT_THAT(written.error().reason, HasSubstr("Finder info entry shares bytes with the resource fork"));
}

// Attributes that point into the fork's bytes cannot be kept readable without them: the file is
// refused, and kept whole by the caller.
TEST(AppleSingle, AttributesPointingIntoTheResourceForkAreNotRewritten) {
  const Bytes fork = Bytes(64, 3);
  const Bytes good = MacOsAppleDouble({{"com.apple.quarantine", Bytes(8, 'q')}}, fork);
  auto table = ParseAppleTable(good, good.size(), "._clip.mov");
  ASSERT_TRUE(table.ok());
  const std::size_t header = table->Find(kFinderInfo)->offset + 34;
  const uint32_t forkAt = table->Find(kResource)->offset;
  for (const std::size_t field : {std::size_t{8}, std::size_t{12}, std::size_t{36}}) {
    SCOPED_TRACE(field);  // total size, data start, the attribute's offset
    Bytes file = good;
    movie::StoreU32BE(file.data() + header + field, forkAt + 10);
    MemoryInput input(file, "._clip.mov");
    movie_test::BytesSink out;
    auto written = movie::shapes::WriteAppleWithoutResourceFork(input, *table, out);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().reason,
              "._clip.mov: AppleDouble Finder info entry holds extended attributes whose table is "
              "damaged");
  }
}

TEST(AppleSingle, TheResourceForkReaderTakesTheForkThroughTheSameTable) {
  Bytes fork = movie_test::BuildResourceFork({{movie::FourCC("moov"), 128, Bytes(8, 7), std::nullopt}});
  Bytes file = BuildAppleFile({{kFinderInfo, Bytes(32, 1)}, {kComment, Bytes(3, 'c')}, {kResource, fork}});
  auto parsed = movie::ResourceFork::Parse(file, "._clip.mov");
  ASSERT_TRUE(parsed.ok()) << parsed.error().reason;
  EXPECT_NE(parsed->First(movie::FourCC("moov")), nullptr);
  movie::StoreU32BE(file.data() + 26 + 4, 10);  // Finder info over the table
  auto refused = movie::ResourceFork::Parse(file, "._clip.mov");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().reason, "._clip.mov: AppleDouble Finder info entry overlaps the entry table");
}

}  // namespace
