// The resource fork reader: well-formed forks in their shapes, a table of damaged forks named
// after the defect, and every prefix of a good fork.
#include "resource_fork.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "file.h"
#include "result_codes.h"
#include "resource_fork_builder.h"
#include "temp_path.h"

namespace {

using movie::FourCC;
using movie::ResourceFork;
using movie_test::BuildResourceFork;
using movie_test::FixtureResource;
using movie_test::ForkLayout;
using movie_test::WrapAppleDouble;
using testing::HasSubstr;
using testing::StartsWith;

// Checks ResourceFork against forks assembled in memory: BuildResourceFork lays out the bytes, a
// test may overwrite fields at the offsets ForkLayout reports, and Parse must then give the
// resources or an error code with a reason. Texts go in through Bytes and come back through
// DataText. Damage to the map must fail in Parse, while a bad data offset shows only when Data is
// called. ForkLayout counts from the start of the raw fork, so its offsets no longer fit once
// WrapAppleDouble has put a header in front.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A movie among other resources and not first, one of them named.
std::vector<FixtureResource> MixedResources() {
  return {
      {FourCC("pnot"), 0, Bytes("preview note"), std::nullopt},
      {FourCC("PICT"), 256, Bytes("picture"), std::nullopt},
      {FourCC("moov"), 128, Bytes("first movie"), std::string("Movie")},
      {FourCC("STR#"), 1000, Bytes("strings"), std::nullopt},
      {FourCC("moov"), 129, Bytes("second movie"), std::nullopt},
  };
}

// A failed read records its reason and gives an empty string, so the caller's comparison fails too
// and the test goes on.
std::string DataText(const ResourceFork& fork, const movie::Resource& r) {
  auto data = fork.Data(r);
  EXPECT_TRUE(data.ok()) << data.error().reason;
  return data.ok() ? std::string(data->begin(), data->end()) : "";
}

TEST(ResourceFork, ReadsEveryResourceInMapOrderWithNames) {
  auto fork = ResourceFork::Parse(BuildResourceFork(MixedResources()), "clip.qtr");
  ASSERT_TRUE(fork.ok()) << fork.error().reason;
  const auto& all = fork->resources();
  ASSERT_EQ(all.size(), 5u);
  // Grouped by type in the map: pnot, PICT, moov (128, 129), STR#.
  EXPECT_EQ(all[2].type, FourCC("moov"));
  EXPECT_EQ(all[3].type, FourCC("moov"));
  // Resource 129 was added last, after STR#, yet comes fourth because the builder writes
  // references type by type; Parse must keep that order.
  EXPECT_EQ(all[3].id, 129);
  EXPECT_EQ(all[4].type, FourCC("STR#"));

  const movie::Resource* movieRes = fork->First(FourCC("moov"));
  ASSERT_NE(movieRes, nullptr);
  EXPECT_EQ(movieRes->id, 128);
  EXPECT_EQ(movieRes->name, std::optional<std::string>("Movie"));
  EXPECT_EQ(DataText(*fork, *movieRes), "first movie");
  EXPECT_EQ(fork->Find(FourCC("moov"), 129)->name, std::nullopt);
  EXPECT_EQ(DataText(*fork, *fork->Find(FourCC("STR#"), 1000)), "strings");
  EXPECT_EQ(fork->Find(FourCC("moov"), 130), nullptr);
  EXPECT_EQ(fork->First(FourCC("snd ")), nullptr);
}

TEST(ResourceFork, ReadsAppleDoubleAndAppleSingleThroughTheResourceForkEntry) {
  for (uint32_t magic : {movie::kAppleDoubleMagic, movie::kAppleSingleMagic}) {
    auto fork =
        ResourceFork::Parse(WrapAppleDouble(BuildResourceFork(MixedResources()), magic), "._clip");
    ASSERT_TRUE(fork.ok()) << fork.error().reason;
    ASSERT_EQ(fork->resources().size(), 5u);
    EXPECT_EQ(DataText(*fork, *fork->First(FourCC("moov"))), "first movie");
  }
}

TEST(ResourceFork, ShapesWithoutResourcesAreEmptyForks) {
  // A type count of 0xFFFF: no types.
  ForkLayout at;
  // The field holds the number of types less one, so 0xFFFF plus one wraps to 0 in 16 bits. The
  // PICT entry stays behind the field and must be ignored.
  std::vector<uint8_t> noTypes = BuildResourceFork({{FourCC("PICT"), 1, {}, std::nullopt}}, &at);
  movie::StoreU16BE(noTypes.data() + at.typeList, 0xFFFF);
  std::vector<uint8_t> appleDoubleWithoutFork = WrapAppleDouble({});
  // A 26-byte header and one 12-byte entry put the second entry's id at offset 38; once it is
  // changed, no entry is a resource fork.
  movie::StoreU32BE(appleDoubleWithoutFork.data() + 26 + 12, 7);  // entry id 2 becomes 7
  const std::vector<std::vector<uint8_t>> cases = {{}, noTypes, appleDoubleWithoutFork};
  for (const auto& bytes : cases) {
    auto fork = ResourceFork::Parse(bytes, "clip.qtr");
    ASSERT_TRUE(fork.ok()) << fork.error().reason;
    EXPECT_TRUE(fork->resources().empty());
  }
}

// One row of the table below. apply changes a freshly built fork in place and may replace the
// whole vector, as the AppleDouble rows do; reason leaves out the file name prefix, which the test
// adds.
struct Damage {
  const char* name;
  std::function<void(std::vector<uint8_t>&, const ForkLayout&)> apply;
  const char* reason;
};

// Writes big-endian without a bounds check, so at + 2 must not exceed the size of the vector.
void Put16(std::vector<uint8_t>& b, uint32_t at, uint16_t v) {
  movie::StoreU16BE(b.data() + at, v);
}
void Put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
  movie::StoreU32BE(b.data() + at, v);
}

TEST(ResourceFork, RefusesDamagedForksWithMapReadErrAndTheDefect) {
  // The extreme values aim at 32-bit sums: a map offset of 0xFFFFFFF0 plus the map's 128 bytes
  // wraps to 112, and a data offset of 0xFFFFFFFF plus 69 data bytes wraps to 68, both inside the
  // 453-byte file. Counts are stored less one, so 4000 stands for 4001 types and 0xFFFE for 65535
  // references. References take 12 bytes, so 2 * 12 reaches the third, moov 128, the only resource
  // with a name.
  const Damage damages[] = {
      {"HeaderCutShort", [](auto& b, auto&) { b.resize(15); },
       "too short for a resource fork header (15 bytes)"},
      {"MapLongerThanFile", [](auto& b, auto&) { Put32(b, 12, 0x10000); },
       "resource map runs past the end of the file"},
      {"MapOffsetWrapsAround", [](auto& b, auto&) { Put32(b, 4, 0xFFFFFFF0u); },
       "resource map runs past the end of the file"},
      {"DataLongerThanFile", [](auto& b, auto&) { Put32(b, 8, 0x7FFFFFFF); },
       "resource data runs past the end of the file"},
      {"DataOffsetPastEnd", [](auto& b, auto&) { Put32(b, 0, 0xFFFFFFFFu); },
       "resource data runs past the end of the file"},
      {"MapTooShort", [](auto& b, auto&) { Put32(b, 12, 20); },
       "resource map is too short (20 bytes)"},
      {"TypeListOutsideMap", [](auto& b, auto& at) { Put16(b, at.mapOffset + 24, 0xFFF0); },
       "type list lies outside the resource map"},
      {"TypeCountPastMap", [](auto& b, auto& at) { Put16(b, at.typeList, 4000); },
       "type list runs past the end of the resource map"},
      {"ReferenceListPastMap", [](auto& b, auto& at) { Put16(b, at.typeList + 2 + 6, 0xFFF0); },
       "reference list of 'pnot' runs past the end of the resource map"},
      {"ReferenceCountPastMap", [](auto& b, auto& at) { Put16(b, at.typeList + 2 + 4, 0xFFFE); },
       "reference list of 'pnot' runs past the end of the resource map"},
      {"NameListOutsideMap", [](auto& b, auto& at) { Put16(b, at.mapOffset + 26, 0xFFF0); },
       "name of resource 'moov' 128 runs past the end of the resource map"},
      {"NameOffsetPastNameList",
       [](auto& b, auto& at) { Put16(b, at.firstReference + 2 * 12 + 2, 0x7000); },
       "name of resource 'moov' 128 runs past the end of the resource map"},
      {"NameLengthPastMap", [](auto& b, auto& at) { b[at.nameList] = 200; },
       "name of resource 'moov' 128 runs past the end of the resource map"},
      {"AppleDoubleCutShort",
       [](auto& b, auto&) {
         b = WrapAppleDouble(b);
         b.resize(20);
       },
       "AppleDouble header is cut short"},
      {"AppleDoubleUnknownVersion",
       [](auto& b, auto&) {
         b = WrapAppleDouble(b);
         Put32(b, 4, 0x00030000);
       },
       "AppleDouble version 3 is not one this tool reads"},
      {"AppleDoubleEntriesPastEnd",
       [](auto& b, auto&) {
         b = WrapAppleDouble(b);
         // With the header, 900 entries of 12 bytes would need 10826 bytes, and the file has 535.
         Put16(b, 24, 900);
       },
       "AppleDouble entry list runs past the end of the file"},
      {"AppleDoubleForkPastEnd",
       [](auto& b, auto&) {
         b = WrapAppleDouble(b);
         Put32(b, 26 + 12 + 8, 0xFFFFFF00u);
       },
       "AppleDouble resource fork entry runs past the end of the file"},
      {"AppleSingleForkOffsetPastEnd",
       [](auto& b, auto&) {
         b = WrapAppleDouble(b, movie::kAppleSingleMagic);
         // This damages the entry's offset, not its length: 0xFFFFFF00 plus the fork's 453 bytes
         // wraps to 197 in 32 bits, which would lie inside the file.
         Put32(b, 26 + 12 + 4, 0xFFFFFF00u);
       },
       "AppleSingle resource fork entry runs past the end of the file"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    ForkLayout at;
    std::vector<uint8_t> bytes = BuildResourceFork(MixedResources(), &at);
    d.apply(bytes, at);
    auto fork = ResourceFork::Parse(bytes, "clip.qtr");
    ASSERT_FALSE(fork.ok());
    EXPECT_EQ(fork.error().code, mapReadErr);
    EXPECT_EQ(fork.error().reason, std::string("clip.qtr: ") + d.reason);
  }
}

TEST(ResourceFork, OverlappingReferenceListsCannotMultiplyTheResources) {
  // Many types whose reference lists all point at the same 12-byte entries.
  std::vector<FixtureResource> many;
  for (int i = 0; i < 2000; ++i)
    many.push_back({FourCC("PICT") + static_cast<uint32_t>(i), 1, {}, std::nullopt});
  ForkLayout at;
  std::vector<uint8_t> bytes = BuildResourceFork(many, &at);
  for (int i = 0; i < 2000; ++i) {
    Put16(bytes, at.typeList + 2 + 8 * i + 4, 40);            // 41 references each
    Put16(bytes, at.typeList + 2 + 8 * i + 6, 2 + 8 * 2000);  // all the same list
  }
  // 2000 types with 41 references each claim 82000 resources from only 2000 reference entries.
  // Each list fits in the map by itself, at 41 * 12 = 492 bytes, so only a limit on the running
  // total can refuse the fork.
  auto fork = ResourceFork::Parse(bytes, "clip.qtr");
  ASSERT_FALSE(fork.ok());
  EXPECT_EQ(fork.error().code, mapReadErr);
  EXPECT_THAT(fork.error().reason, HasSubstr("more than 65536 resources"));
}

TEST(ResourceFork, ResourceDataPastTheDataAreaIsEofErrWhenRead) {
  ForkLayout at;
  std::vector<uint8_t> bytes = BuildResourceFork(MixedResources(), &at);
  // The moov resource's data offset (3 bytes after the attributes byte) beyond the data.
  Put32(bytes, at.firstReference + 2 * 12 + 4, 0x00FFFFF0);
  auto fork = ResourceFork::Parse(bytes, "clip.qtr");
  // Parse accepts the fork because the map itself is sound; the data offset is left for Data to
  // check.
  ASSERT_TRUE(fork.ok()) << fork.error().reason;
  auto data = fork->Data(*fork->First(FourCC("moov")));
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error().code, eofErr);
  EXPECT_EQ(data.error().reason,
            "clip.qtr: data of resource 'moov' 128 runs past the end of the resource data");
  EXPECT_EQ(DataText(*fork, *fork->First(FourCC("PICT"))), "picture");  // others stay readable
}

// The map ends the fork, and the fork ends the AppleDouble file, so the loss of even one byte at
// the end must be noticed.
TEST(ResourceFork, EveryPrefixOfAGoodForkFailsCleanly) {
  const std::vector<uint8_t> raw = BuildResourceFork(MixedResources());
  for (const auto& good : {raw, WrapAppleDouble(raw)}) {
    // The empty prefix is an empty fork; every other one cuts the map.
    for (std::size_t n = 1; n < good.size(); ++n) {
      // A copy of exactly n bytes makes a read past the cut leave the buffer instead of finding
      // the old bytes.
      std::vector<uint8_t> prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
      auto fork = ResourceFork::Parse(prefix, "clip.qtr");
      ASSERT_FALSE(fork.ok()) << "prefix of " << n << " bytes";
      EXPECT_EQ(fork.error().code, mapReadErr);
      ASSERT_THAT(fork.error().reason, StartsWith("clip.qtr: ")) << n;
    }
  }
}

TEST(ResourceFork, ReadRefusesAMissingFileAndAnOversizedOne) {
  auto missing = ResourceFork::Read("no such folder/clip.qtr");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, fnfErr);
  EXPECT_EQ(missing.error().reason, "clip.qtr: not found");

  // One byte over the cap, as a sparse file.
  const std::string path = movie_test::UniqueTempPath("oversized") + ".qtr";
  {
    auto file = movie::File::Open(path, movie::File::Mode::kCreate);
    ASSERT_TRUE(file.ok()) << file.error().reason;
    // Writing a single byte at the cap gives 64 * 1024 * 1024 + 1 = 67108865 bytes, the number in
    // the expected message.
    ASSERT_TRUE(file->Seek(movie::kMaxMetadataSize).ok());
    const uint8_t last = 0;
    ASSERT_TRUE(file->WriteAll({&last, 1}).ok());
    ASSERT_TRUE(file->Close().ok());
  }
  auto oversized = ResourceFork::Read(path);
  ASSERT_FALSE(oversized.ok());
  // A file of zeros is no valid fork either, so getting this code and not mapReadErr shows that
  // the size is checked before the contents.
  EXPECT_EQ(oversized.error().code, memFullErr);
  EXPECT_EQ(oversized.error().reason,
            movie::BaseName(path) +
                ": resource fork of 67108865 bytes is larger than the 64 MiB this tool reads");
  EXPECT_TRUE(movie::RemoveFile(path).ok());
}

}  // namespace
