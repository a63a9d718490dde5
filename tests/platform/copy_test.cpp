// CopyBetween, the one copy loop of the program: every byte arrives, with the kernel or through
// the buffer (the kernel only where the offsets agree within a page); the buffer's reads start
// on pages and keep the source's place within a page; whole blocks are cloned where the file
// system shares blocks and the offsets agree within one, the bytes around them copied; the
// write-back is started for each step and the steps are reported; a failure says which side
// failed and how far the copy got.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disk.h"
#include "fault_disk.h"
#include "temp_tree.h"

namespace {

using platform::CopyFault;
using platform::Errc;
using platform::FileId;
using platform_test::FaultDisk;
using platform_test::Step;
using Bytes = std::vector<unsigned char>;

constexpr uint64_t kPage = 4096;

Bytes Pattern(std::size_t count) {
  Bytes bytes(count);
  uint32_t state = 7;
  for (auto& b : bytes) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 16);
  return bytes;
}

using testing_tree::ReadFile;

class CopyTest : public testing::Test {
 protected:
  void SetUp() override {
    source_ = Pattern(100000);
    std::ofstream(tree_.Name("in"), std::ios::binary)
        .write(reinterpret_cast<const char*>(source_.data()), static_cast<std::streamsize>(source_.size()));
  }
  void TearDown() override {
    if (in_ != platform::kNoFile) (void)platform::NativeDisk().Close(in_);
    if (out_ != platform::kNoFile) (void)platform::NativeDisk().Close(out_);
  }
  void Open(FaultDisk& disk) {
    ASSERT_TRUE(disk.Open(tree_.Name("in"), platform::OpenMode::kRead, &in_).ok());
    ASSERT_TRUE(disk.Open(tree_.Name("out"), platform::OpenMode::kCreateNew, &out_).ok());
  }
  Bytes Output() {
    (void)platform::NativeDisk().Close(out_);
    out_ = platform::kNoFile;
    return ReadFile(tree_.Name("out"));
  }
  // Copies in small blocks and steps, each step's bytes reported to *reported.
  platform::CopyOutcome Copy(FaultDisk& disk, uint64_t from, uint64_t to, uint64_t length,
                             std::vector<uint64_t>* reported) {
    platform::CopyOptions options;
    options.blockSize = kBlock;
    options.step = kStep;
    options.advanced = [reported](uint64_t n) { reported->push_back(n); };
    return platform::CopyBetween(disk, in_, from, out_, to, length, options);
  }
  // The output holds the source's bytes from `from` at `to`, and nothing else; both files are
  // closed, the output removed.
  void ExpectCopiedAndStartAgain(uint64_t from, uint64_t to, uint64_t length) {
    Bytes expected(to, 0);
    expected.insert(expected.end(), source_.begin() + static_cast<std::ptrdiff_t>(from),
                    source_.begin() + static_cast<std::ptrdiff_t>(from + length));
    EXPECT_EQ(Output(), expected);
    (void)platform::NativeDisk().Close(in_);
    in_ = platform::kNoFile;
    std::filesystem::remove(tree_.Name("out"));
  }

  static constexpr std::size_t kBlock = 3 * kPage;
  static constexpr uint64_t kStep = 5 * kPage;

  testing_tree::TempTree tree_;
  Bytes source_;
  FileId in_ = platform::kNoFile;
  FileId out_ = platform::kNoFile;
};

TEST_F(CopyTest, EveryByteArrivesInStepsWithItsWriteBackStarted) {
  struct Case {
    uint64_t from, to, length;
    bool inKernel;
  } cases[] = {
      {0, 0, 100000, true},      {0, 0, 100000, false},      {128, 0, 70001, false},
      {4095, 8, 20000, false},   {8292, 8292, 30000, false}, {128, 300, 50000, true},
      {4196, 100, 30000, true},  {5, 0, 10, false},          {99999, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + ", " +
                 std::to_string(c.length) + (c.inKernel ? " in the kernel" : " through the buffer"));
    FaultDisk disk;
    Open(disk);
    if (!c.inKernel) disk.RefuseKernelCopy();
    std::vector<uint64_t> reported;
    const platform::CopyOutcome outcome = Copy(disk, c.from, c.to, c.length, &reported);
    ASSERT_TRUE(outcome.ok()) << platform::Describe(outcome.status);
    EXPECT_EQ(outcome.copied, c.length);
    EXPECT_EQ(outcome.fault, CopyFault::kNone);
    // The kernel is not asked for a copy that would shift the bytes within a page.
    if (c.from % kPage != c.to % kPage) {
      EXPECT_EQ(disk.Count(Step::kCopy), 0);
    }

    // Each read starts where the last ended, from the second on at a page, at most a block long
    // and in memory at its place within a page.
    uint64_t next = c.from;
    for (const auto& t : disk.transfers()) {
      if (t.step != Step::kRead) continue;
      EXPECT_EQ(t.offset, next);
      if (t.offset != c.from) {
        EXPECT_EQ(t.offset % kPage, 0u) << t.offset;
      }
      EXPECT_LE(t.offset % kPage + t.size, kBlock) << t.offset;
      EXPECT_EQ(t.memory % kPage, t.offset % kPage) << t.offset;
      next = t.offset + t.size;
    }
    // Every step's bytes are handed to the write-back once, in order, and reported.
    std::vector<uint64_t> started;
    uint64_t at = c.to;
    for (const auto& t : disk.transfers()) {
      if (t.step != Step::kWriteBack) continue;
      EXPECT_EQ(t.offset, at);
      EXPECT_LE(t.size, kStep);
      at += t.size;
      started.push_back(t.size);
    }
    EXPECT_EQ(at, c.to + c.length);
    EXPECT_EQ(reported, started);

    ExpectCopiedAndStartAgain(c.from, c.to, c.length);
  }
}

TEST_F(CopyTest, WholeBlocksAreClonedWhereTheOffsetsAgreeWithinABlockAndTheRestIsCopied) {
  struct Case {
    uint64_t from, to, length, block;
    bool inKernel, refused;
  } cases[] = {
      // A header's worth before the media: the block they share is copied, the rest cloned.
      {128, 128, 70000, kPage, true, false},
      {128, 128 + 2 * kPage, 70000, kPage, false, false},
      {0, 0, 100000, kPage, true, false},
      // Blocks larger than a page: the steps end on blocks.
      {16384 + 100, 100, 60000, 16384, false, false},
      {16384 + 100, 100, 60000, 16384, true, false},
      // Too short for a whole block, offsets that disagree within a block, and a file system
      // that refuses: all copied.
      {100, 100, 3000, kPage, true, false},
      {128, 300, 50000, kPage, true, false},
      {4096 + 5, 5, 30000, 16384, true, false},
      {0, 0, 100000, kPage, true, true},
      {0, 0, 100000, kPage, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + ", " +
                 std::to_string(c.length) + " in blocks of " + std::to_string(c.block) +
                 (c.inKernel ? " with the kernel" : " through the buffer") +
                 (c.refused ? ", refused" : ""));
    FaultDisk disk;
    Open(disk);
    if (!c.inKernel) disk.RefuseKernelCopy();
    disk.ShareBlocks(c.block);
    if (c.refused) disk.RefuseClones();
    std::vector<uint64_t> reported;
    const platform::CopyOutcome outcome = Copy(disk, c.from, c.to, c.length, &reported);
    ASSERT_TRUE(outcome.ok()) << platform::Describe(outcome.status);
    EXPECT_EQ(outcome.copied, c.length);
    EXPECT_EQ(disk.misplacedClones(), 0);

    // Every whole block of the source is cloned, unless the file system refuses the first.
    const bool agree = c.from % c.block == c.to % c.block;
    const uint64_t first = (c.from + c.block - 1) / c.block * c.block;
    const uint64_t last = (c.from + c.length) / c.block * c.block;
    const uint64_t whole = agree && last > first ? last - first : 0;
    uint64_t cloned = 0, copied = 0, started = 0;
    for (const auto& t : disk.transfers()) {
      if (t.step == Step::kClone) {
        EXPECT_GE(t.offset, c.to + first - c.from);
        EXPECT_LE(t.offset + t.size, c.to + last - c.from);
        cloned += t.size;
      }
      if (t.step == Step::kWrite || t.step == Step::kCopy) copied += t.size;
      if (t.step == Step::kWriteBack) started += t.size;
    }
    EXPECT_EQ(cloned, c.refused ? 0 : whole);
    // Asked once and refused, the file system is not asked again.
    if (c.refused) {
      EXPECT_EQ(disk.Count(Step::kClone), 1);
    }
    if (whole == 0) {
      EXPECT_EQ(disk.Count(Step::kClone), 0);
    }
    // Nothing is both copied and cloned; the write-back and the progress cover the clones too.
    EXPECT_EQ(cloned + copied, c.length);
    EXPECT_EQ(started, c.length);
    uint64_t sum = 0;
    for (uint64_t n : reported) sum += n;
    EXPECT_EQ(sum, c.length);

    ExpectCopiedAndStartAgain(c.from, c.to, c.length);
  }
}

TEST_F(CopyTest, AFailureSaysWhichSideFailedAndHowFarTheCopyGot) {
  struct Case {
    const char* what;
    Step step;
    int call;
    // From offset 90000 of the 100000-byte source, 112 bytes before a page, to the same place
    // within a page of the destination.
    uint64_t length;
    bool inKernel;
    CopyFault fault;
    uint64_t copied;
  } cases[] = {
      // Steps of 112 bytes, then whole pages: the fourth finds only 1,696 bytes.
      {"the source ends", Step::kCount, 0, 20000, false, CopyFault::kSourceEnded, 8304},
      {"a read", Step::kRead, 2, 8000, false, CopyFault::kRead, 112},
      {"a write", Step::kWrite, 1, 8000, false, CopyFault::kWrite, 0},
      {"the kernel copy", Step::kCopy, 1, 8000, true, CopyFault::kWrite, 0},
      {"the second write-back", Step::kWriteBack, 2, 8000, false, CopyFault::kWrite, 4208},
      // With blocks shared: the 112 bytes before the first block are copied, then the clone.
      {"a clone", Step::kClone, 1, 8000, true, CopyFault::kWrite, 112},
      {"the second clone", Step::kClone, 2, 10000, false, CopyFault::kWrite, 4208},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultDisk disk;
    Open(disk);
    if (!c.inKernel) disk.RefuseKernelCopy();
    if (c.step == Step::kClone) disk.ShareBlocks(kPage);
    if (c.step != Step::kCount) disk.FailAt(c.step, c.call, Errc::kNoSpace);
    platform::CopyOptions options;
    options.blockSize = kPage;
    options.step = kPage;
    const platform::CopyOutcome outcome =
        platform::CopyBetween(disk, in_, 90000, out_, 90000 % kPage, c.length, options);
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.fault, c.fault);
    EXPECT_EQ(outcome.copied, c.copied);
    (void)platform::NativeDisk().Close(in_);
    in_ = platform::kNoFile;
    (void)Output();
    std::filesystem::remove(tree_.Name("out"));
  }
}

}  // namespace
