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

// An AppleSingle / AppleDouble file of entries laid one after another after the table.
Bytes AppleFile(const std::vector<std::pair<uint32_t, Bytes>>& entries,
                uint32_t magic = movie::kAppleDoubleMagic) {
  Bytes out;
  AppendU32(out, magic);
  AppendU32(out, movie::shapes::kAppleVersion2);
  out.resize(out.size() + 16, 0);
  AppendU16(out, static_cast<uint16_t>(entries.size()));
  uint32_t offset = static_cast<uint32_t>(26 + 12 * entries.size());
  for (const auto& [id, bytes] : entries) {
    AppendU32(out, id);
    AppendU32(out, offset);
    AppendU32(out, static_cast<uint32_t>(bytes.size()));
    offset += static_cast<uint32_t>(bytes.size());
  }
  for (const auto& entry : entries) out.insert(out.end(), entry.second.begin(), entry.second.end());
  return out;
}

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
  const Bytes good = AppleFile({{kFinderInfo, Bytes(32, 1)}, {kResource, Bytes(40, 2)}});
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
  const Bytes forkless = AppleFile({{kFinderInfo, Bytes(32, 1)}, {kComment, Bytes(5, 'c')}});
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
    EXPECT_EQ(after->Find(kResource), nullptr);
    const AppleEntry* fork = before->Find(kResource);
    EXPECT_EQ(out.bytes_.size(), file->size() - (fork ? 12 + fork->length : 0));
    ASSERT_EQ(after->entries.size(), before->entries.size() - (fork ? 1 : 0));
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

TEST(AppleSingle, AnEntrySharingBytesWithTheResourceForkIsNotRewritten) {
  Bytes file = AppleFile({{kFinderInfo, Bytes(32, 1)}, {kResource, Bytes(40, 2)}});
  movie::StoreU32BE(file.data() + 26 + 8, 40);  // Finder info now runs into the fork
  MemoryInput input(file, "._clip.mov");
  auto table = movie::shapes::ReadAppleTable(input);
  ASSERT_TRUE(table.ok()) << table.error().reason;
  movie_test::BytesSink out;
  auto written = movie::shapes::WriteAppleWithoutResourceFork(input, *table, out);
  ASSERT_FALSE(written.ok());
  EXPECT_THAT(written.error().reason, HasSubstr("Finder info entry shares bytes with the resource fork"));
}

TEST(AppleSingle, TheResourceForkReaderTakesTheForkThroughTheSameTable) {
  Bytes fork = movie_test::BuildResourceFork({{movie::FourCC("moov"), 128, Bytes(8, 7), std::nullopt}});
  Bytes file = AppleFile({{kFinderInfo, Bytes(32, 1)}, {kComment, Bytes(3, 'c')}, {kResource, fork}});
  auto parsed = movie::ResourceFork::Parse(file, "._clip.mov");
  ASSERT_TRUE(parsed.ok()) << parsed.error().reason;
  EXPECT_NE(parsed->First(movie::FourCC("moov")), nullptr);
  movie::StoreU32BE(file.data() + 26 + 4, 10);  // Finder info over the table
  auto refused = movie::ResourceFork::Parse(file, "._clip.mov");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().reason, "._clip.mov: AppleDouble Finder info entry overlaps the entry table");
}

}  // namespace
