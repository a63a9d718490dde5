/*
 * Checks the MacBinary calls one at a time on real files: detection, copying the resource fork to
 * a companion, cutting the file down to its data fork, and the 64-bit stream helpers under them.
 * Each test builds a file in memory, writes it into a folder of its own, opens it for update and
 * passes the stream to the call. What the call did is then judged by its result, the stream's
 * position or the bytes on disk. A test that reads the file back by name closes the stream first,
 * so that buffered writes have reached the disk.
 */
#include "macbinary.h"
#include "../platform/temp_tree.h"
#include "macbinary_builder.h"
#include "util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>


namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

using macbinary_test::StoreMacBinaryCrc;

// Deterministic filler that is not all zero.
Bytes Pattern(std::size_t count, unsigned seed) {
  // A linear congruential generator whose 32-bit state wraps, which unsigned arithmetic defines.
  // Bits 16 to 23 become the byte because the lowest bits of such a generator repeat after a short
  // period. The same count and seed give the same bytes on any run, so a test may build its
  // expected value again instead of keeping it.
  Bytes bytes(count);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<unsigned char>(state >> 16);
  }
  return bytes;
}

// The count must be 44 or more: CheckedResourceFork stores size - 28 and size - 44 as unsigned
// numbers, which would wrap below that. For 200 bytes the header says data at 16, map at 172, data
// length 156 and map length 28, so 16 + 156 = 172 and 172 + 28 = 200.
Bytes ResourceFork(std::size_t count, unsigned seed) {
  return macbinary_test::CheckedResourceFork(Pattern(count, seed));
}

// A MacBinary II file: header with CRC, then each fork padded to a multiple of 128.
Bytes MakeMacBinary(const Bytes& data, const Bytes& resource, bool padLastFork = true) {
  // With padLastFork false the resource fork's padding alone is left off; the builder pads the
  // data fork in either case.
  macbinary_test::MacBinaryParts parts;
  parts.data = data;
  parts.resource = resource;
  parts.padLastFork = padLastFork;
  return macbinary_test::BuildMacBinary(parts);
}

class TempDir {
 public:
  std::string File(const std::string& name) const { return tree_.Name(name); }

 private:
  testing_tree::TempTree tree_;
};

using testing_tree::ReadFile;
using testing_tree::WriteFile;

// A stream over a file holding the given bytes, closed at the end of the scope.
class StreamOver {
 public:
  // The file must be written first, since "r+b" opens an existing file and creates none. Update
  // mode is needed because StripMacBinaryHeader changes the file through this same stream.
  StreamOver(const std::string& path, const Bytes& bytes) {
    WriteFile(path, bytes);
    stream_ = std::fopen(path.c_str(), "r+b");
  }
  ~StreamOver() { Close(); }
  FILE* get() const { return stream_; }
  // May be called early and more than once: the pointer is cleared, so the destructor does not
  // close the stream a second time.
  void Close() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
  }

 private:
  FILE* stream_ = nullptr;
};

// Writes the bytes as in.bin, replacing those of an earlier call, and returns what IsMacBinary
// says. On the way it checks the position rule for both answers: the stream stands at the offset
// returned, which is 0 when the file is refused.
int64_t Recognise(const TempDir& dir, const Bytes& file) {
  StreamOver stream(dir.File("in.bin"), file);
  const int64_t offset = IsMacBinary(stream.get());
  EXPECT_EQ(TellStream64(stream.get()), offset) << "stream left at the resource fork, or at 0";
  return offset;
}

TEST(MacBinaryCrc, MatchesTheXmodemCheckValue) {
  // The length passed is 9, so the text's closing NUL is not part of the sum. 0x31C3 is the
  // published check value for polynomial 0x1021 with initial value 0.
  const char text[] = "123456789";
  EXPECT_EQ(MacBinaryCrc16(reinterpret_cast<const unsigned char*>(text), 9), 0x31C3);
}

// IsMacBinary makes the four classic tests and nothing more: a header that bends the rest of
// the format is still MacBinary to it. How sure a reading is, is the MacBinary shape's bid.
struct HeaderCase {
  const char* defect;
  // Changes the finished file in place, its length too if need be. It is a plain function pointer,
  // so the lambdas in the table can capture nothing.
  void (*spoil)(Bytes&);
  bool recognised;
};

// The rows start from a file of 768 bytes: the header's 128, 300 data bytes padded to 384 and 200
// resource bytes padded to 256. Rows that change a field and store the CRC again leave that field
// as the one thing out of order; the two rows about a wrong CRC skip that on purpose. Offsets 83
// and 87 hold the fork lengths, 91 the creation date.
const HeaderCase kHeaderCases[] = {
    {"none (MacBinary II with CRC)", [](Bytes&) {}, true},
    {"none (MacBinary I, no CRC)", [](Bytes& f) { f[122] = f[123] = f[124] = f[125] = 0; }, true},
    {"none (MacBinary II writer left the CRC 0)", [](Bytes& f) { f[124] = f[125] = 0; }, true},
    {"none (name of 63 characters)", [](Bytes& f) { f[1] = 63; StoreMacBinaryCrc(f); }, true},
    {"old version byte not 0", [](Bytes& f) { f[0] = 1; StoreMacBinaryCrc(f); }, false},
    {"name length 0", [](Bytes& f) { f[1] = 0; StoreMacBinaryCrc(f); }, false},
    {"name length 64", [](Bytes& f) { f[1] = 64; StoreMacBinaryCrc(f); }, true},
    {"byte 74 not 0", [](Bytes& f) { f[74] = 1; StoreMacBinaryCrc(f); }, true},
    {"byte 82 not 0", [](Bytes& f) { f[82] = 1; StoreMacBinaryCrc(f); }, true},
    {"creation date 0", [](Bytes& f) { StoreU32BE(&f[91], 0); StoreMacBinaryCrc(f); }, false},
    {"both fork lengths 0",
     [](Bytes& f) { StoreU32BE(&f[83], 0); StoreU32BE(&f[87], 0); StoreMacBinaryCrc(f); }, false},
    {"data fork runs past the end",
     [](Bytes& f) { StoreU32BE(&f[83], static_cast<uint32_t>(f.size())); StoreMacBinaryCrc(f); }, true},
    {"resource fork runs past the end", [](Bytes& f) { StoreU32BE(&f[87], 1000); StoreMacBinaryCrc(f); },
     true},
    {"wrong CRC", [](Bytes& f) { f[125] ^= 1; }, true},
    {"CRC right but header changed after", [](Bytes& f) { f[2] = 'X'; }, true},
    {"shorter than a header", [](Bytes& f) { f.resize(127); }, false},
};

TEST(IsMacBinary, RecognisesWhatTheFourClassicTestsAccept) {
  TempDir dir;
  for (const HeaderCase& c : kHeaderCases) {
    // Built anew for each row, because spoil changes the file it is given and one defect must not
    // carry over to the next.
    Bytes file = MakeMacBinary(Pattern(300, 1), ResourceFork(200, 2));
    c.spoil(file);
    EXPECT_EQ(Recognise(dir, file) != 0, c.recognised) << "defect: " << c.defect;
  }
}

TEST(IsMacBinary, ReturnsTheResourceForkOffset) {
  TempDir dir;
  const struct {
    std::size_t dataLength;
    // The offset is 128 for the header plus the data length rounded up to a multiple of 128: 257
    // rounds up to 384 and gives 512, while 128 needs no padding and gives 256.
    int64_t offset;
  } cases[] = {{0, 128}, {1, 256}, {127, 256}, {128, 256}, {256, 384}, {257, 512}};
  for (const auto& c : cases) {
    EXPECT_EQ(Recognise(dir, MakeMacBinary(Pattern(c.dataLength, 3), ResourceFork(64, 4))), c.offset)
        << "data fork length " << c.dataLength;
  }
}

TEST(IsMacBinary, AcceptsALastForkWithoutPadding) {
  TempDir dir;
  EXPECT_EQ(Recognise(dir, MakeMacBinary(Pattern(130, 5), ResourceFork(70, 6), false)), 384);
  EXPECT_EQ(Recognise(dir, MakeMacBinary(Pattern(130, 5), Bytes{}, false)), 384)
      << "an empty resource fork after an unpadded data fork";
  // Cutting the file to 258 bytes drops the data fork's padding. The offset is still 384, from the
  // header's length of 130, which is 126 bytes past the end; Recognise checks that the stream
  // stands there as well.
  Bytes dataOnly = MakeMacBinary(Pattern(130, 5), Bytes{});
  dataOnly.resize(128 + 130);
  EXPECT_EQ(Recognise(dir, dataOnly), 384);
}

// A data fork as a Macintosh writes it: a large mdat atom first. Its first byte is 0, its second
// is not, and media bytes fill offsets 83 to 94: the four classic tests all pass, as they do for
// a classic reader; the MacBinary shape's bid tells it from MacBinary.
TEST(IsMacBinary, TakesADataForkThatStartsWithALargeMdatAsTheClassicTestsDo) {
  TempDir dir;
  Bytes dataFork = Pattern(1 << 20, 7);
  // Stored big-endian this is 00 FF FF 00: the atom's size to a movie reader, but a version byte
  // of 0 and a name length of 255 to a MacBinary reader.
  StoreU32BE(&dataFork[0], 0x00FFFF00u);
  std::memcpy(&dataFork[4], "mdat", 4);
  // Setting the low bit makes each of these bytes nonzero, so both fork lengths (83 to 90) and the
  // creation date (91 to 94) are nonzero whatever the filler holds.
  for (std::size_t i = 83; i < 95; ++i) dataFork[i] |= 1;
  ASSERT_EQ(dataFork[0], 0);
  ASSERT_NE(dataFork[1], 0);

  StreamOver stream(dir.File("clip.mov"), dataFork);
  EXPECT_NE(IsMacBinary(stream.get()), 0);
  stream.Close();
  EXPECT_EQ(ReadFile(dir.File("clip.mov")), dataFork);
}

TEST(ExtractResourceFork, WritesExactlyTheResourceFork) {
  TempDir dir;
  // No resource fork, the smallest one the builder can make, and one of 81923 bytes. The companion
  // of one pass is still there in the next, so the call must also cope with a file at that name.
  for (std::size_t resourceLength : {std::size_t{0}, std::size_t{44}, std::size_t{40960 * 2 + 3}}) {
    const Bytes resource = resourceLength == 0 ? Bytes{} : ResourceFork(resourceLength, 8);
    StreamOver stream(dir.File("in.bin"), MakeMacBinary(Pattern(1000, 9), resource));
    ASSERT_NE(IsMacBinary(stream.get()), 0);
    ASSERT_EQ(ExtractResourceFork(stream.get(), dir.File("in.qtr").c_str()), 0);
    EXPECT_EQ(ReadFile(dir.File("in.qtr")), resource) << "resource fork of " << resourceLength;
  }
}

TEST(ExtractResourceFork, FailsWhenTheCompanionCannotBeCreated) {
  TempDir dir;
  const Bytes file = MakeMacBinary(Pattern(100, 10), ResourceFork(100, 11));
  // IsMacBinary has not been called on this stream, here or in the next test, so
  // ExtractResourceFork has to find the fork from the start of the file by itself.
  StreamOver stream(dir.File("in.bin"), file);
  EXPECT_EQ(ExtractResourceFork(stream.get(), dir.File("missing-folder/in.qtr").c_str()), -1);
  stream.Close();
  EXPECT_EQ(ReadFile(dir.File("in.bin")), file);
}

// A file that ends inside the resource fork, or before it: the companion keeps what there is.
TEST(ExtractResourceFork, KeepsWhatThereIsOfAForkCutShort) {
  TempDir dir;
  const Bytes resource = ResourceFork(1000, 13);
  const Bytes whole = MakeMacBinary(Pattern(100, 12), resource);
  const std::size_t forkAt = 128 + 128;
  // The whole file has 1280 bytes with the fork at 256, so the lengths are 780, 257, 256 and 200.
  // The companion must then hold 524, 1, 0 and 0 bytes, and the call still returns 0.
  for (const std::size_t length : {whole.size() - 500, forkAt + 1, forkAt, std::size_t{200}}) {
    SCOPED_TRACE(length);
    const Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    StreamOver stream(dir.File("in.bin"), file);
    EXPECT_EQ(ExtractResourceFork(stream.get(), dir.File("in.qtr").c_str()), 0);
    const std::size_t there = length > forkAt ? length - forkAt : 0;
    EXPECT_EQ(ReadFile(dir.File("in.qtr")), Bytes(resource.begin(), resource.begin() + there));
    stream.Close();
    EXPECT_EQ(ReadFile(dir.File("in.bin")), file);
    fs::remove(dir.File("in.qtr"));
  }
}

TEST(StripMacBinaryHeader, LeavesExactlyTheDataFork) {
  // The data fork moves 128 bytes towards the start of the same file, which must then end where
  // the fork ends, without padding or resource fork. Three buffers and 77 bytes give several full
  // blocks and a short last one.
  TempDir dir;
  // Around the move buffer's size, so that the last partial block is seen to move too.
  for (std::size_t dataLength : {std::size_t{0}, std::size_t{1}, std::size_t{511},
                                 StripBufferSize - 1, StripBufferSize, StripBufferSize + 1,
                                 3 * StripBufferSize + 77}) {
    const Bytes data = Pattern(dataLength, 14);
    StreamOver stream(dir.File("in.bin"), MakeMacBinary(data, ResourceFork(3000, 15)));
    EXPECT_EQ(StripMacBinaryHeader(stream.get()), 0);
    stream.Close();
    EXPECT_EQ(ReadFile(dir.File("in.bin")), data) << "data fork of " << dataLength;
  }
}

TEST(StripMacBinaryHeader, LeavesTheFileUnchangedWhenItIsShorterThanItsHeaderSays) {
  TempDir dir;
  Bytes file = MakeMacBinary(Pattern(5000, 16), Bytes{});
  // The file would be 5248 bytes long; cut to 3000 it holds 2872 of the 5000 data bytes the header
  // promises. The call has to see this before it moves anything, as a header already overwritten
  // could not be brought back.
  file.resize(3000);
  StreamOver stream(dir.File("in.bin"), file);
  EXPECT_EQ(StripMacBinaryHeader(stream.get()), -1);
  stream.Close();
  EXPECT_EQ(ReadFile(dir.File("in.bin")), file);
}

// Forks past 2 GiB: positions must be 64-bit on the 32-bit build too. The file is sparse, so
// this costs little disk space.
TEST(MacBinaryLargeFile, FindsAndCopiesAResourceForkPastFourGiB) {
  TempDir dir;
  // The value is 2^32 - 127. Adding 127 to round it up in 32 bits would wrap to 0 and put the
  // resource fork at 128, right behind the header.
  const uint32_t dataLength = 0xFFFFFF81u;  // rounds up to 4 GiB
  Bytes header = MakeMacBinary(Bytes{}, Bytes{});
  const Bytes resource = ResourceFork(5000, 17);
  StoreU32BE(&header[83], dataLength);
  StoreU32BE(&header[87], static_cast<uint32_t>(resource.size()));
  // The CRC covers the two lengths just stored, so it has to be computed after them.
  StoreMacBinaryCrc(header);
  header.resize(128);
  const uint64_t resourceAt = 128 + 0x100000000ull;

  const std::string path = dir.File("big.bin");
  WriteFile(path, header);
  {
    FILE* out = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    // Seeking past the end and writing there leaves a gap that reads as zeros, which stands in for
    // the 4 GiB data fork.
    ASSERT_EQ(SeekStream64(out, resourceAt), 0);
    ASSERT_EQ(std::fwrite(resource.data(), 1, resource.size(), out), resource.size());
    std::fclose(out);
  }
  FILE* stream = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(StreamLength64(stream), static_cast<int64_t>(resourceAt + resource.size()));
  EXPECT_EQ(IsMacBinary(stream), static_cast<int64_t>(resourceAt));
  EXPECT_EQ(ExtractResourceFork(stream, dir.File("big.qtr").c_str()), 0);
  std::fclose(stream);
  EXPECT_EQ(ReadFile(dir.File("big.qtr")), resource);
}

TEST(MacBinaryLargeFile, TruncatesPastFourGiB) {
  TempDir dir;
  const std::string path = dir.File("big.dat");
  WriteFile(path, Bytes{1, 2, 3});
  FILE* stream = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(stream, nullptr);
  const uint64_t length = 0x100000000ull + 5;
  ASSERT_EQ(SeekStream64(stream, length - 1), 0);
  ASSERT_EQ(std::fputc(9, stream), 9);
  // The byte just put may still be in the stream's buffer. It has to be written before the file is
  // cut, or it would make the file longer again when it is flushed later.
  ASSERT_EQ(TruncateStream64(stream, length - 2), 0);
  EXPECT_EQ(StreamLength64(stream), static_cast<int64_t>(length - 2));
  std::fclose(stream);
}

}  // namespace
