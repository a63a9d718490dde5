// The BinHex 4.0 shape: files written by macutils' binhex and hfsutils' hcopy -b decode to the
// forks they were made from, whatever text comes before and whatever the line endings; every
// CRC, the run-length code and the closing ':' are checked; no other input bids. Read in place,
// the data fork read in any order is the one decoded, and an input changed after its first
// pass is told, never handed on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "binhex_builder.h"
#include "result_codes.h"
#include "binhex.h"
#include "shapes_test_support.h"

namespace {

using movie::shapes::Bid;
using movie::shapes::DecodeBinHex;
using movie::shapes::Forks;
using movie::shapes::MemoryInput;
using movie::shapes::ReadBinHexInPlace;
using movie_test::BinHex;
using movie_test::BinHexEncode;
using movie_test::BinHexFile;
using movie_test::BinHexText;
using movie_test::Bytes;
using movie_test::Digest;
using movie_test::KeepingSink;
using movie_test::RunLengthPacked;
using movie_test::TestCrc;
using movie_test::ToBytes;
using testing::HasSubstr;

struct Decoded {
  movie::Result<Forks> forks;
  KeepingSink sink;
};

Decoded Decode(const Bytes& text) {
  MemoryInput input(text, "clip.hqx");
  KeepingSink sink;
  auto forks = DecodeBinHex(input, sink);
  return {std::move(forks), std::move(sink)};
}

Bid BidOn(const Bytes& bytes) {
  MemoryInput input(bytes, "clip.hqx");
  auto bid = movie::shapes::kBinHexShape.bid(input);
  EXPECT_TRUE(bid.ok());
  return bid.ok() ? *bid : Bid::kNone;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// A data fork with long runs, 0x90 bytes alone and in runs, and a run of 0x90 after a literal
// one: the cases of the run-length code.
Bytes RunnyData() {
  Bytes d(300, 0);
  for (uint8_t b : {0x90, 0x61, 0x90, 0x90, 0x90, 0x90, 0x62}) d.push_back(b);
  for (int i = 0; i < 256; ++i) d.push_back(static_cast<uint8_t>(i));
  d.insert(d.end(), 40, 0x90);
  d.insert(d.end(), 7, 0xFF);
  return d;
}

BinHexFile SmallFile() {
  BinHexFile f;
  f.data = RunnyData();
  f.resource = Bytes(100, 0x90);
  f.resource.insert(f.resource.end(), {1, 2, 3, 3, 3, 3});
  return f;
}

TEST(BinHex, FilesOtherToolsWroteDecodeToTheirForks) {
  auto forks = movie_test::ReadFixtureForks();
  if (!forks) GTEST_SKIP() << "shapes_fixtures not found (KESTRUNE_SOURCE_DIR)";
  for (const char* name : {"macutils.hqx", "hcopy.hqx"}) {
    SCOPED_TRACE(name);
    auto text = movie_test::ReadShapesFixture(name);
    ASSERT_TRUE(text);
    EXPECT_EQ(BidOn(*text), Bid::kChecked);
    // As written (LF), and as a Macintosh (CR) or a PC (CRLF) would have saved it, after mail
    // headers.
    const std::string lf(text->begin(), text->end());
    const std::string mail = "From: someone@example.org\r\nSubject: clip\r\n\r\nHere it is:\r\n";
    for (const std::string& variant :
         {lf, Replace(lf, "\n", "\r"), Replace(lf, "\n", "\r\n"), mail + lf}) {
      Decoded d = Decode(ToBytes(variant));
      ASSERT_TRUE(d.forks.ok()) << d.forks.error().reason;
      EXPECT_EQ(d.forks->kind, Forks::Kind::kDecoded);
      EXPECT_EQ(Digest(d.sink.data), forks->data);
      EXPECT_EQ(Digest(d.sink.resource), forks->resource);
      EXPECT_EQ(d.forks->data.length, forks->data.length);
      EXPECT_EQ(d.forks->resource.length, forks->resource.length);
      EXPECT_EQ(d.forks->info.name, "Clip");
      EXPECT_EQ(d.forks->info.type, movie::FourCC("MooV"));
      EXPECT_EQ(d.forks->info.creator, movie::FourCC("TVOD"));
    }
  }
}

TEST(BinHex, AnyLineLengthAndEndingAndRunsAcrossLineBreaks) {
  const BinHexFile f = SmallFile();
  struct Layout {
    std::size_t lineLength;
    const char* lineEnd;
  };
  // One character a line puts every run marker and its count on lines of their own.
  for (Layout layout : {Layout{64, "\n"}, Layout{1, "\r"}, Layout{2, "\r\n"}, Layout{7, " \t\n"},
                        Layout{1000, "\n"}}) {
    SCOPED_TRACE(layout.lineLength);
    BinHexText t;
    t.before = "";  // no introduction at all: the ':' alone starts the data
    t.lineLength = layout.lineLength;
    t.lineEnd = layout.lineEnd;
    Decoded d = Decode(ToBytes(BinHex(f, t)));
    ASSERT_TRUE(d.forks.ok()) << d.forks.error().reason;
    EXPECT_EQ(d.sink.data, f.data);
    EXPECT_EQ(d.sink.resource, f.resource);
  }
}

// n copies of b, two bytes that make the fork's CRC b b, then eight more copies of b.
Bytes ForkOfOneByte(uint8_t b, std::size_t n) {
  Bytes fork(n + 10, b);
  const uint16_t target = static_cast<uint16_t>(b * 0x101);
  const uint16_t before = Crc16XmodemUpdate(0, fork.data(), n);
  for (uint32_t pair = 0; pair < 0x10000; ++pair) {
    fork[n] = static_cast<uint8_t>(pair >> 8);
    fork[n + 1] = static_cast<uint8_t>(pair);
    if (Crc16XmodemUpdate(before, fork.data() + n, 10) == target) return fork;
  }
  ADD_FAILURE() << "no two bytes give the CRC";
  return fork;
}

// A file whose stream is one byte over and over from the header's CRC to the end, but for two
// bytes in each fork: the header's CRC (a creator chosen for it), both forks and their CRCs.
// Packed, its runs go on across the end of the header (which completes inside a run) and from
// each fork into its CRC and on into the next part.
BinHexFile OneRunThroughEveryPart(uint8_t b) {
  BinHexFile f;
  f.data = ForkOfOneByte(b, 600);
  f.resource = ForkOfOneByte(b, 300);
  const uint16_t target = static_cast<uint16_t>(b * 0x101);
  for (uint32_t low = 0; low < 0x10000; ++low) {
    f.creator = 0x54560000u | low;
    if (TestCrc(movie_test::BinHexHeader(f)) == target) return f;
  }
  ADD_FAILURE() << "no creator gives the header CRC";
  return f;
}

TEST(BinHex, RunsGoOnAcrossTheEndOfTheHeaderAndFromPartToPart) {
  for (uint8_t b : {0x2A, 0x80, 0x90}) {
    const BinHexFile f = OneRunThroughEveryPart(b);
    for (bool chained : {false, true}) {
      SCOPED_TRACE(std::to_string(b) + (chained ? " chained" : " restarted"));
      const Bytes text =
          ToBytes(BinHexEncode(RunLengthPacked(movie_test::BinHexStream(f), chained)));
      EXPECT_EQ(BidOn(text), Bid::kChecked);  // the probe stops inside the run
      Decoded d = Decode(text);
      ASSERT_TRUE(d.forks.ok()) << d.forks.error().reason;
      EXPECT_EQ(d.sink.data, f.data);
      EXPECT_EQ(d.sink.resource, f.resource);
      EXPECT_EQ(d.forks->info.creator, f.creator);
    }
  }
}

TEST(BinHex, RunsAfterRunsMayStandForUpTo127BytesAByte) {
  // 0x41 0x90 255, then 0x90 255 over and over: about 95 bytes for each character of text.
  BinHexFile f;
  f.data = Bytes(600000, 0x41);
  f.resource = Bytes(5000, 0);
  const Bytes text = ToBytes(BinHexEncode(RunLengthPacked(movie_test::BinHexStream(f), true)));
  ASSERT_GT(f.data.size() + f.resource.size(), 90 * text.size());
  EXPECT_EQ(BidOn(text), Bid::kChecked);
  Decoded d = Decode(text);
  ASSERT_TRUE(d.forks.ok()) << d.forks.error().reason;
  EXPECT_EQ(d.sink.data, f.data);
  EXPECT_EQ(d.sink.resource, f.resource);
}

TEST(BinHex, EmptyForksAndForksFarLargerThanAPieceStreamThrough) {
  BinHexFile empty;
  Decoded e = Decode(ToBytes(BinHex(empty)));
  ASSERT_TRUE(e.forks.ok()) << e.forks.error().reason;
  EXPECT_TRUE(e.sink.data.empty());
  EXPECT_TRUE(e.sink.resource.empty());

  BinHexFile big;  // 3 MB of runs: a few thousand lines of text
  for (int i = 0; i < 12000; ++i) big.data.insert(big.data.end(), 250, static_cast<uint8_t>(i));
  Decoded b = Decode(ToBytes(BinHex(big)));
  ASSERT_TRUE(b.forks.ok()) << b.forks.error().reason;
  EXPECT_EQ(b.sink.data, big.data);
  EXPECT_LE(b.sink.largestPiece, std::size_t{1} << 20);  // bounded, not the whole fork at once
}

TEST(BinHex, EachDefectIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  BinHexFile header = SmallFile(), data = SmallFile(), resource = SmallFile();
  header.headerCrcDelta = 1;
  data.dataCrcDelta = 1;
  resource.resourceCrcDelta = 0x100;
  BinHexFile longName = SmallFile();
  longName.name = std::string(64, 'n');
  BinHexFile tooLong = SmallFile();  // more than 127 bytes for every 3/4 character that follows
  tooLong.dataLengthDelta = 127 * 3 * 1000;
  BinHexText unclosed;
  unclosed.closingColon = false;
  const std::string good = BinHex(SmallFile());
  const std::size_t open = good.find(':');
  std::string foreign = good;
  foreign[open + 40] = '7';  // not one of the 64 characters
  const std::vector<Case> cases = {
      {"BadHeaderCrc", BinHex(header), "clip.hqx: BinHex header CRC does not match"},
      {"BadDataCrc", BinHex(data), "clip.hqx: BinHex data fork CRC does not match"},
      {"BadResourceCrc", BinHex(resource), "clip.hqx: BinHex resource fork CRC does not match"},
      {"NameTooLong", BinHex(longName), "no BinHex data"},
      {"ForksLongerThanTheTextCanHold", BinHex(tooLong),
       "BinHex forks of 381716 bytes cannot be in the"},
      {"NoClosingColon", BinHex(SmallFile(), unclosed), "BinHex data has no closing ':'"},
      {"ForeignCharacter", foreign, "data holds a character that is not BinHex"},
      {"TrailingBytes", good.substr(0, good.rfind(':')) + "ABCD:\n",
       "data goes on past the resource fork's CRC"},
      {"ClosedEarly", good.substr(0, open + 200) + ":\n", "BinHex data is cut short: the closing ':'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes text = ToBytes(c.text);
    Decoded d = Decode(text);
    ASSERT_FALSE(d.forks.ok());
    EXPECT_THAT(d.forks.error().reason, HasSubstr(c.reason));
    // Read in place, the first pass refuses it for the same reason, before a byte is read.
    auto inPlace = ReadBinHexInPlace(std::make_unique<MemoryInput>(text, "clip.hqx"));
    ASSERT_FALSE(inPlace.ok());
    EXPECT_THAT(inPlace.error().reason, HasSubstr(c.reason));
  }
}

// The input bids kPlausible and is taken for BinHex, not for a data fork.
void ExpectTakenForDamagedBinHex(const Bytes& text) {
  EXPECT_EQ(BidOn(text), Bid::kPlausible);
  MemoryInput input(text, "clip.hqx");
  auto recognised = movie::shapes::RecogniseShape(input);
  ASSERT_TRUE(recognised.ok());
  ASSERT_TRUE(*recognised);
  EXPECT_EQ((*recognised)->shape, &movie::shapes::kBinHexShape);
}

TEST(BinHex, AHeaderWhoseCrcFailsStillBidsSoThatReadingSaysWhy) {
  BinHexFile bad = SmallFile();
  bad.headerCrcDelta = 7;
  ExpectTakenForDamagedBinHex(ToBytes(BinHex(bad)));
}

TEST(BinHex, AFileCutShortInsideItsHeaderIsTakenForDamagedBinHex) {
  const std::string good = BinHex(SmallFile());
  const std::size_t open = good.find(':') + 1;
  // Cut just after the ':', inside the name, and before the header's CRC (the header
  // packs to 25 bytes, 34 characters), with and without a line break after the last character.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{31}}) {
    for (const char* after : {"", "\r\n"}) {
      SCOPED_TRACE(std::to_string(cut) + (*after ? " and a line break" : ""));
      const Bytes text = ToBytes(good.substr(0, open + cut) + after);
      ExpectTakenForDamagedBinHex(text);
      Decoded d = Decode(text);
      ASSERT_FALSE(d.forks.ok());
      EXPECT_EQ(d.forks.error().reason,
                "clip.hqx: BinHex data is cut short: the end of the file comes before the "
                "header is complete");
    }
  }
}

TEST(BinHex, TheFirstOpeningWhoseHeaderChecksIsTaken) {
  // A quoted line that starts with ':' comes first; the data follow.
  const BinHexFile f = SmallFile();
  BinHexText t;
  t.before = ":-) see below\n:also not data\n(This file must be converted with BinHex 4.0)\n";
  Decoded d = Decode(ToBytes(BinHex(f, t)));
  ASSERT_TRUE(d.forks.ok()) << d.forks.error().reason;
  EXPECT_EQ(d.sink.resource, f.resource);
}

TEST(BinHex, NothingElseBids) {
  const std::vector<std::pair<const char*, Bytes>> others = {
      {"MentionOnly", ToBytes("Hi,\n(This file must be converted with BinHex 4.0)\nThanks.\n")},
      {"ColonLinesOfProse", ToBytes("Note:\n:see the attached file\n:thanks\n")},
      {"FlatMovie", Bytes{0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 16, 'm', 'd', 'a', 't', ':',
                          '!', '!', '!', '!', '!', '!', '!'}},
      {"DataForkAfterANewline", Bytes{'\n', ':', 0, 0, 0, 0, 'm', 'd', 'a', 't'}},
      {"Empty", Bytes{}},
  };
  for (const auto& [name, bytes] : others) {
    SCOPED_TRACE(name);
    EXPECT_EQ(BidOn(bytes), Bid::kNone);
    Decoded d = Decode(bytes);
    ASSERT_FALSE(d.forks.ok());
    EXPECT_THAT(d.forks.error().reason, HasSubstr("clip.hqx: no BinHex data"));
  }
}

TEST(BinHex, EveryPrefixOfAGoodFileIsRefusedAndNoneGivesMoreThanTheForks) {
  auto text = movie_test::ReadShapesFixture("macutils.hqx");
  if (!text) GTEST_SKIP() << "shapes_fixtures not found (KESTRUNE_SOURCE_DIR)";
  const Decoded whole = Decode(*text);
  ASSERT_TRUE(whole.forks.ok()) << whole.forks.error().reason;
  const std::string whole_text(text->begin(), text->end());
  const std::size_t opening = whole_text.find("\n:") + 1, closing = whole_text.rfind(':');
  for (std::size_t n = 0; n <= closing; ++n) {
    SCOPED_TRACE(n);
    Decoded d = Decode(Bytes(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(n)));
    ASSERT_FALSE(d.forks.ok());
    const char* reason = n <= opening  ? "clip.hqx: no BinHex data"
                         : n < closing ? "clip.hqx: BinHex data is cut short: the end of the file"
                                       : "clip.hqx: BinHex data has no closing ':'";
    EXPECT_THAT(d.forks.error().reason, HasSubstr(reason));
    EXPECT_LE(d.sink.data.size(), whole.sink.data.size());
    EXPECT_LE(d.sink.resource.size(), whole.sink.resource.size());
  }
}

// The decoder's result against the plain decoder's: the same bid, the same success, and where
// both succeed the same forks, byte for byte.
void ExpectAsThePlainDecoder(const Bytes& text) {
  const movie_test::ReferenceDecoding reference = movie_test::ReferenceBinHexDecode(text);
  EXPECT_EQ(BidOn(text) == Bid::kChecked, reference.headerChecks);
  Decoded d = Decode(text);
  ASSERT_EQ(d.forks.ok(), reference.ok) << (d.forks.ok() ? "" : d.forks.error().reason);
  if (!reference.ok) return;
  EXPECT_EQ(d.sink.data, reference.data);
  EXPECT_EQ(d.sink.resource, reference.resource);
  EXPECT_EQ(d.forks->info.name, reference.name);
}

TEST(BinHex, TheDecoderGivesWhatAPlainDecoderGivesOnAnyFileAndAnyDamage) {
  for (const char* name : {"macutils.hqx", "hcopy.hqx"}) {
    SCOPED_TRACE(name);
    auto text = movie_test::ReadShapesFixture(name);
    if (!text) GTEST_SKIP() << "shapes_fixtures not found (KESTRUNE_SOURCE_DIR)";
    ExpectAsThePlainDecoder(*text);
  }
  std::mt19937 random(20261225);
  auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // Forks of runs of every length (0x90 among the bytes), packed with runs restarted or
  // chained, in lines of any length and ending; then damaged: a character changed, dropped or
  // added, or the text cut.
  auto fork = [&]() {
    Bytes bytes;
    const std::size_t length = below(4) == 0 ? 0 : below(5000);
    while (bytes.size() < length) {
      const uint8_t b = below(4) == 0 ? 0x90 : static_cast<uint8_t>(random());
      bytes.insert(bytes.end(), below(3) == 0 ? 1 + below(700) : 1, b);
    }
    return bytes;
  };
  const char* const lineEnds[] = {"\n", "\r", "\r\n", " \t\n"};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    BinHexFile f;
    f.name = std::string(1 + below(63), 'n');
    f.data = fork();
    f.resource = fork();
    BinHexText layout;
    layout.lineLength = 1 + below(100);
    layout.lineEnd = lineEnds[below(4)];
    std::string text =
        BinHexEncode(RunLengthPacked(movie_test::BinHexStream(f), below(2) == 0), layout);
    Decoded whole = Decode(ToBytes(text));
    ASSERT_TRUE(whole.forks.ok()) << whole.forks.error().reason;
    EXPECT_EQ(whole.sink.data, f.data);
    EXPECT_EQ(whole.sink.resource, f.resource);
    ExpectAsThePlainDecoder(ToBytes(text));
    const std::size_t at = text.find(':') + 1 + below(text.size() - text.find(':'));
    switch (below(4)) {
      case 0: text[at] = movie_test::kBinHexAlphabet[below(64)]; break;
      case 1: text.erase(at, 1); break;
      case 2: text.insert(at, 1, movie_test::kBinHexAlphabet[below(64)]); break;
      default: text.resize(at);
    }
    ExpectAsThePlainDecoder(ToBytes(text));
  }
}

// A data fork of about `length` bytes that is mostly noise, with runs now and then (some long
// enough to run on over the points a reading in place goes on from) and 0x90 bytes among them.
Bytes MovieLikeData(std::size_t length) {
  std::mt19937 random(19940101);
  Bytes d;
  while (d.size() < length) {
    switch (random() % 64) {
      case 0: d.insert(d.end(), 1 + random() % 200000, static_cast<uint8_t>(random())); break;
      case 1: d.insert(d.end(), 1 + random() % 5, 0x90); break;
      default:
        for (int i = 0; i < 4096; ++i) d.push_back(static_cast<uint8_t>(random() >> 7));
    }
  }
  d.resize(length);
  return d;
}

BinHexFile LargeFile() {
  BinHexFile f;
  f.data = MovieLikeData(5'500'000);
  f.resource = RunnyData();
  return f;
}

// The data fork read in place in pieces: those given as (offset, length), in that order.
movie::Result<Bytes> ReadPieces(movie::ByteSource& data,
                                const std::vector<std::pair<uint64_t, std::size_t>>& pieces) {
  Bytes out(static_cast<std::size_t>(data.Size()));
  for (const auto& [offset, length] : pieces)
    MOVIE_TRY(data.ReadAt(offset, std::span<uint8_t>(out.data() + offset, length)));
  return out;
}

// Pieces of block bytes that cover the fork, in rising order or from the end back.
std::vector<std::pair<uint64_t, std::size_t>> Blocks(uint64_t size, std::size_t block,
                                                     bool backwards = false) {
  std::vector<std::pair<uint64_t, std::size_t>> pieces;
  for (uint64_t at = 0; at < size; at += block)
    pieces.emplace_back(at, static_cast<std::size_t>(std::min<uint64_t>(block, size - at)));
  if (backwards) std::reverse(pieces.begin(), pieces.end());
  return pieces;
}

TEST(BinHexInPlace, TheDataForkReadInAnyOrderIsTheOneDecodedAndTheResourceForkIsKept) {
  BinHexFile lined = SmallFile();
  BinHexText oneCharacterALine;
  oneCharacterALine.lineLength = 1;
  oneCharacterALine.lineEnd = "\r\n";
  struct Case {
    const char* name;
    BinHexFile file;
    std::string text;
  };
  const BinHexFile large = LargeFile();
  BinHexFile runs;  // 0x41 0x90 255 over and over: 95 bytes a character, far past a step
  runs.data = Bytes(3'000'000, 0x41);
  const std::vector<Case> cases = {
      {"Empty", BinHexFile{}, BinHex(BinHexFile{})},
      {"Small", SmallFile(), BinHex(SmallFile(), oneCharacterALine)},
      {"Large", large, BinHex(large)},
      {"LargeInLongLines", large, [&] {
         BinHexText t;
         t.lineLength = 1000;
         t.lineEnd = "\r";
         return BinHex(large, t);
       }()},
      {"ChainedRuns", runs, BinHexEncode(RunLengthPacked(movie_test::BinHexStream(runs), true))},
  };
  // As spaced for use, and as finely as the fuzzing harness spaces it: steps of a few
  // characters, points to go on from every few hundred bytes, a head of a few bytes.
  const movie::shapes::BinHexSpacing fine{.step = 61, .resumeEvery = 700, .keptHead = 100};
  for (const auto& [spacing, spaced] :
       {std::pair{movie::shapes::BinHexSpacing{}, "as for use"}, std::pair{fine, "finely"}})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", spaced " + spaced);
    const Bytes text = ToBytes(c.text);
    auto read = ReadBinHexInPlace(std::make_unique<MemoryInput>(text, "clip.hqx"), spacing);
    ASSERT_TRUE(read.ok()) << read.error().reason;
    EXPECT_EQ(read->forks.kind, Forks::Kind::kDecoded);
    EXPECT_EQ(read->forks.data.length, c.file.data.size());
    EXPECT_EQ(read->forks.resource.length, c.file.resource.size());
    EXPECT_EQ(read->resource, c.file.resource);
    EXPECT_EQ(read->forks.info.name, c.file.name);
    movie::ByteSource& data = *read->data;
    ASSERT_EQ(data.Size(), c.file.data.size());
    const uint64_t size = data.Size();
    std::mt19937 random(7);
    std::vector<std::pair<uint64_t, std::size_t>> scattered;  // anywhere, and then all of it
    for (int i = 0; i < 40 && size > 0; ++i) {
      const uint64_t at = random() % size;
      scattered.emplace_back(at, static_cast<std::size_t>(
                                     std::min<uint64_t>(size - at, random() % 3'000'000)));
    }
    scattered.emplace_back(0, static_cast<std::size_t>(size));
    const std::vector<std::pair<const char*, std::vector<std::pair<uint64_t, std::size_t>>>>
        orders = {{"as the flattener copies", Blocks(size, 1u << 20)},
                  {"in odd pieces", Blocks(size, 100'003)},
                  {"from the end back", Blocks(size, 300'000, true)},
                  {"scattered", scattered}};
    for (const auto& [order, pieces] : orders) {
      SCOPED_TRACE(order);
      auto got = ReadPieces(data, pieces);
      ASSERT_TRUE(got.ok()) << got.error().reason;
      // Every byte of the fork is covered by the pieces of each order but the scattered ones,
      // which end with the whole fork.
      EXPECT_TRUE(*got == c.file.data);
    }
    uint8_t past = 0;
    EXPECT_FALSE(data.ReadAt(size, std::span<uint8_t>(&past, 1)).ok());
  }
}

TEST(BinHexInPlace, AnInputThatChangedAfterTheFirstPassIsToldAndNothingOfItHandedOn) {
  const BinHexFile f = LargeFile();
  const std::string good = BinHex(f);
  // Another character in the middle of the text: a byte of the data fork decodes otherwise;
  // one near the data fork's end (the resource fork takes under a thousand characters): the
  // last stretch no longer gives the data fork's CRC; a ':' early: the data end before the data
  // fork does.
  const std::size_t middle = good.size() / 2, late = good.size() - 4000;
  auto changed = [&](std::size_t at, char to) {
    std::string text = good;
    if (text[at] == '\n') ++at;
    text[at] = text[at] == to ? static_cast<char>(to + 1) : to;
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"ACharacterInTheMiddle", changed(middle, 'A'), "no longer decodes as it did"},
      {"ACharacterNearTheEnd", changed(late, 'A'), "(BinHex data fork CRC does not match"},
      {"ClosedEarly", changed(middle, ':'), "(BinHex data is cut short: the closing ':'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes text = ToBytes(good);
    auto read = ReadBinHexInPlace(std::make_unique<MemoryInput>(text, "clip.hqx"));
    ASSERT_TRUE(read.ok()) << read.error().reason;
    std::copy(c.text.begin(), c.text.end(), text.begin());  // the same length: changed in place
    movie::ByteSource& data = *read->data;
    auto whole = ReadPieces(data, Blocks(data.Size(), 1u << 20));
    ASSERT_FALSE(whole.ok());
    EXPECT_THAT(whole.error().reason, HasSubstr("clip.hqx: changed while it was read: its "
                                                "BinHex data from offset "));
    EXPECT_THAT(whole.error().reason, HasSubstr(c.reason));
    // What lies before the change still reads, from the start and from a point on.
    auto first = ReadPieces(data, {{0, 1'500'000}});
    ASSERT_TRUE(first.ok()) << first.error().reason;
    EXPECT_TRUE(std::equal(f.data.begin(), f.data.begin() + 1'500'000, first->begin()));
  }
}

}  // namespace
