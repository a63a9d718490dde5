// The bidding between the input shapes and the MacBinary adapter: each committed fixture is
// taken for the shape that wrote it, plain data forks and text for none; MacBinary I, II and
// III and a MacBinary file with an empty data fork give their forks as ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../macbinary/macbinary_builder.h"
#include "macbinary.h"
#include "reader.h"
#include "shapes.h"
#include "shapes_test_support.h"

namespace {

using movie::shapes::Bid;
using movie::shapes::Forks;
using movie::shapes::InputShape;
using movie::shapes::MemoryInput;
using movie_test::Bytes;
using movie_test::Digest;
using movie_test::RangeBytes;

std::optional<movie::shapes::Recognised> Recognise(const Bytes& bytes) {
  MemoryInput input(bytes, "input");
  auto recognised = movie::shapes::RecogniseShape(input);
  EXPECT_TRUE(recognised.ok());
  return recognised.ok() ? *recognised : std::nullopt;
}

TEST(InputShapes, EachFixtureIsTakenForTheShapeThatWroteIt) {
  struct Case {
    const char* fixture;
    const InputShape* shape;
  };
  const std::vector<Case> cases = {
      {"macutils.hqx", &movie::shapes::kBinHexShape},
      {"hcopy.hqx", &movie::shapes::kBinHexShape},
      {"hcopy.bin", &movie::shapes::kMacBinaryShape},
      {"hcopy-rsrc-only.bin", &movie::shapes::kMacBinaryShape},
      {"v1.as", &movie::shapes::kAppleSingleShape},
      {"v2.as", &movie::shapes::kAppleSingleShape},
      {"comment.ad", &movie::shapes::kAppleSingleShape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto bytes = movie_test::ReadShapesFixture(c.fixture);
    if (!bytes) GTEST_SKIP() << "shapes_fixtures not found (KESTRUNE_SOURCE_DIR)";
    auto recognised = Recognise(*bytes);
    ASSERT_TRUE(recognised);
    EXPECT_EQ(recognised->shape, c.shape);
    EXPECT_EQ(recognised->bid, Bid::kChecked);
  }
}

TEST(InputShapes, PlainDataForksAndTextAreNoShape) {
  Bytes flat = {0, 0, 0, 16, 'm', 'd', 'a', 't'};
  flat.resize(16, 0x41);
  const Bytes moovFirst = {0, 0, 0, 8, 'm', 'o', 'o', 'v', 0, 0, 0, 8, 'f', 'r', 'e', 'e'};
  // A Macintosh data fork: an 'mdat' whose size field is 0, media after it; 128 bytes and more.
  Bytes macDataFork = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
  macDataFork.resize(4096, 0x5A);
  // A data fork that starts with a large 'mdat': the first bytes look like MacBinary lengths.
  Bytes largeMdat = {0, 0x10, 0, 0, 'm', 'd', 'a', 't'};
  largeMdat.resize(1024, 0);
  const std::string mention = "(This file must be converted with BinHex 4.0)\n";
  for (const Bytes& b : {flat, moovFirst, macDataFork, largeMdat,
                         Bytes(mention.begin(), mention.end()), Bytes{}}) {
    EXPECT_FALSE(Recognise(b));
  }
}

// MacBinary II as hfsutils' hcopy -m wrote it, then the same header as MacBinary I (no CRC,
// no writer version) and as MacBinary III ('mBIN' and writer version 130, CRC remade).
TEST(InputShapes, MacBinaryOfEveryVersionGivesItsForksAsRanges) {
  auto forks = movie_test::ReadFixtureForks();
  auto file = movie_test::ReadShapesFixture("hcopy.bin");
  if (!forks || !file) GTEST_SKIP() << "shapes_fixtures not found (KESTRUNE_SOURCE_DIR)";
  Bytes one = *file, three = *file;
  std::fill(one.begin() + 101, one.begin() + 128, 0);
  std::copy_n("mBIN", 4, three.begin() + 102);
  three[122] = 130;
  macbinary_test::StoreMacBinaryCrc(three);
  struct Case {
    const char* name;
    const Bytes* bytes;
    Bid bid;
  };
  for (const Case& c : {Case{"II", &*file, Bid::kChecked}, Case{"I", &one, Bid::kPlausible},
                        Case{"III", &three, Bid::kChecked}}) {
    SCOPED_TRACE(c.name);
    MemoryInput input(*c.bytes, "clip.bin");
    auto bid = movie::shapes::kMacBinaryShape.bid(input);
    ASSERT_TRUE(bid.ok());
    EXPECT_EQ(*bid, c.bid);
    movie_test::KeepingSink unused;
    auto read = movie::shapes::kMacBinaryShape.read(input, unused);
    ASSERT_TRUE(read.ok()) << read.error().reason;
    EXPECT_EQ(read->kind, Forks::Kind::kRanges);
    EXPECT_EQ(Digest(RangeBytes(*c.bytes, read->data)), forks->data);
    EXPECT_EQ(Digest(RangeBytes(*c.bytes, read->resource)), forks->resource);
    EXPECT_EQ(read->info.name, "Clip");
    EXPECT_EQ(read->info.creator, movie::FourCC("TVOD"));
  }
}

TEST(InputShapes, AMacBinaryFileWithAnEmptyDataForkKeepsTheMovieInTheResourceFork) {
  auto forks = movie_test::ReadFixtureForks();
  auto file = movie_test::ReadShapesFixture("hcopy-rsrc-only.bin");
  if (!forks || !file) GTEST_SKIP() << "shapes_fixtures not found (KESTRUNE_SOURCE_DIR)";
  MemoryInput input(*file, "clip.bin");
  movie_test::KeepingSink unused;
  auto read = movie::shapes::kMacBinaryShape.read(input, unused);
  ASSERT_TRUE(read.ok()) << read.error().reason;
  EXPECT_EQ(read->data.length, 0u);
  EXPECT_EQ(Digest(RangeBytes(*file, read->resource)), forks->resource);
  EXPECT_EQ(read->resource.offset, 128u);
}

TEST(InputShapes, ARangeIsCopiedWholeAndOnlyWhenItLiesInTheInput) {
  Bytes bytes(200000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  MemoryInput input(bytes, "big");
  movie_test::BytesSink out;
  ASSERT_TRUE(movie::shapes::CopyRange(input, {5, bytes.size() - 5}, out).ok());
  EXPECT_EQ(out.bytes_, Bytes(bytes.begin() + 5, bytes.end()));
  movie_test::BytesSink none;
  EXPECT_FALSE(movie::shapes::CopyRange(input, {5, bytes.size()}, none).ok());
  EXPECT_FALSE(movie::shapes::CopyRange(input, {~uint64_t{0}, 2}, none).ok());
  EXPECT_TRUE(none.bytes_.empty());
}

}  // namespace
