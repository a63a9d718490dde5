// The unpack the driver makes, under failures and interruptions at every step: the disk holds
// either the untouched MacBinary file or the complete two-file shape, and a second run finishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../platform/temp_tree.h"
#include "fault_disk.h"
#include "macbinary.h"
#include "macbinary_builder.h"
#include "util.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using platform_test::FaultDisk;
using platform_test::Step;

// The same seed gives the same bytes, so the expected forks and the input file agree in every
// test.
Bytes Pattern(std::size_t count, unsigned seed) {
  Bytes bytes(count);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& b : bytes) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 16);
  return bytes;
}

// Neither length is a multiple of 128. In the file the forks take 3072 and 2048 bytes, 5248 with
// the header, so an unpack that kept any padding would not match these bytes.
const Bytes kData = Pattern(3000, 1);
const Bytes kResource = macbinary_test::CheckedResourceFork(Pattern(2000, 2));

// MacBinary I: no writer version, no CRC.
Bytes MacBinaryFile() {
  // Built from fixed values, so that each call returns the same bytes: the tests compare the input
  // on disk with a fresh result of this function to tell whether it was touched.
  macbinary_test::MacBinaryParts parts;
  parts.typeCreator = "";
  parts.data = kData;
  parts.resource = kResource;
  parts.created = parts.modified = 0xB0B0B0B0u;
  parts.versionTwo = false;
  return macbinary_test::BuildMacBinary(parts);
}

Bytes Read(const fs::path& path) { return testing_tree::ReadFile(path); }
void Write(const fs::path& path, const Bytes& bytes) {
  testing_tree::WriteFile(path, bytes.data(), bytes.size());
}

class UnpackTest : public testing::Test {
 protected:
  // Each test starts with a folder that holds the MacBinary file and nothing else; the sweeps
  // restore that state themselves before each pass.
  void SetUp() override {
    tree_ = std::make_unique<testing_tree::TempTree>();
    dir_ = tree_->Root();
    Write(Input(), MacBinaryFile());
  }
  void TearDown() override { tree_.reset(); }

  fs::path Input() const { return dir_ / "clip.bin"; }
  fs::path Companion() const { return dir_ / "clip.qtr"; }

  // Runs the unpack on the fixture's two paths and returns its result. The reason is copied out if
  // asked for; the count of companions made is dropped, since these tests judge by the folder.
  int Unpack(std::string* reason = nullptr) {
    int made = 0;
    std::string why;
    const int result = UnpackMacBinary(Input().string().c_str(), Companion().string().c_str(),
                                       &made, &why);
    if (reason) *reason = why;
    return result;
  }

  // Sorted, because a directory iterator promises no order and the tests compare whole lists.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The two shapes the disk may hold at any instant, leftovers of ours aside.
  bool IsUntouchedMacBinary() const { return Read(Input()) == MacBinaryFile(); }
  // The companion's existence is checked before it is read, so a missing one counts as a shape not
  // reached.
  bool IsTwoFileShape() const {
    return Read(Input()) == kData && fs::exists(Companion()) && Read(Companion()) == kResource;
  }

  std::unique_ptr<testing_tree::TempTree> tree_;
  fs::path dir_;
};

TEST_F(UnpackTest, WritesBothForksAndLeavesNothingElse) {
  std::string reason;
  ASSERT_EQ(Unpack(&reason), 0) << reason;
  EXPECT_TRUE(IsTwoFileShape());
  EXPECT_EQ(Names(), (std::vector<std::string>{"clip.bin", "clip.qtr"}));
}

// The sweeps run with the kernel's copy and, as on Windows, with every byte through the buffer.
class UnpackSweep : public UnpackTest, public testing::WithParamInterface<bool> {
 protected:
  void Prepare(FaultDisk& disk) const {
    // The parameter is true for the kernel's copy. It must be applied to the counting run and to
    // the faulty runs alike, or the numbers of calls would not match.
    if (!GetParam()) disk.RefuseKernelCopy();
  }
};

INSTANTIATE_TEST_SUITE_P(Copies, UnpackSweep, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           // Names the two variants in the test output in place of the indexes 0
                           // and 1.
                           return info.param ? "InTheKernel" : "ThroughTheBuffer";
                         });

// First a run without faults counts how often each step happens, then one run per counted call
// fails at exactly that call. A failure reported by the disk gives the unpack the chance to clean
// up, so here not even a temporary file may remain.
TEST_P(UnpackSweep, AFailureAtAnyStepLeavesTheInputUntouchedAndNothingBehind) {
  int steps[static_cast<int>(Step::kCount)] = {};
  {
    FaultDisk counting;
    Prepare(counting);
    ASSERT_EQ(Unpack(), 0);
    for (int s = 0; s < static_cast<int>(Step::kCount); ++s) steps[s] = counting.Count(Step(s));
  }
  // Makes sure that write-back is among the steps swept; with a count of 0 its loop would pass
  // without testing anything.
  ASSERT_GT(steps[static_cast<int>(Step::kWriteBack)], 0);
  for (Step step : {Step::kCreate, Step::kRead, Step::kWrite, Step::kSync, Step::kRename,
                    Step::kCopy, Step::kWriteBack}) {
    // A folder's sync comes after its rename, when the file is complete: it is not swept here.
    for (int n = 1; n <= steps[static_cast<int>(step)]; ++n) {
      SCOPED_TRACE("step " + std::to_string(static_cast<int>(step)) + " call " + std::to_string(n));
      // The counting run and each earlier pass have used the folder, so it is emptied and the
      // input written again.
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      Write(Input(), MacBinaryFile());
      {
        // The inner block ends the fault disk before the checks, so that they read the folder
        // without injected faults.
        FaultDisk disk;
        Prepare(disk);
        disk.FailAt(step, n, platform::Errc::kNoSpace);
        std::string reason;
        EXPECT_EQ(Unpack(&reason), -1);
        EXPECT_FALSE(reason.empty());
      }
      EXPECT_TRUE(IsUntouchedMacBinary());
      EXPECT_EQ(Names(), (std::vector<std::string>{"clip.bin"}));
    }
  }
}

// Unlike a failure, a stop leaves the unpack no chance to clean up, so temporary files may stay
// behind. The sweep takes in all steps, the folder's sync too, since a kill there must also find
// one of the two shapes.
TEST_P(UnpackSweep, AKillAtAnyStepLeavesOneOfTheTwoShapesAndASecondRunFinishes) {
  int steps[static_cast<int>(Step::kCount)] = {};
  {
    FaultDisk counting;
    Prepare(counting);
    ASSERT_EQ(Unpack(), 0);
    for (int s = 0; s < static_cast<int>(Step::kCount); ++s) steps[s] = counting.Count(Step(s));
  }
  for (int s = 0; s < static_cast<int>(Step::kCount); ++s) {
    for (int n = 1; n <= steps[s]; ++n) {
      SCOPED_TRACE("step " + std::to_string(s) + " call " + std::to_string(n));
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      Write(Input(), MacBinaryFile());
      {
        FaultDisk disk;
        Prepare(disk);
        disk.StopAt(Step(s), n);
        (void)Unpack();
      }
      EXPECT_TRUE(IsUntouchedMacBinary() || IsTwoFileShape());
      // Only files with our temporary names are left beside them.
      for (const std::string& name : Names())
        EXPECT_TRUE(name == "clip.bin" || name == "clip.qtr" ||
                    name.find(".kestrune-unpack") != std::string::npos) << name;
      // If the input already is the data fork, the first run got far enough and there is no
      // MacBinary file left to unpack.
      if (IsUntouchedMacBinary()) {
        // A companion left complete by the interrupted run serves again; nothing is refused.
        std::string reason;
        EXPECT_EQ(Unpack(&reason), 0) << reason;
        EXPECT_TRUE(IsTwoFileShape());
      }
    }
  }
}

TEST_F(UnpackTest, ACompanionOtherThanTheResourceForkIsRefusedAndKept) {
  // Four bytes that cannot match the resource fork of 2000, so the file is someone else's and the
  // unpack may neither replace it nor touch the input.
  Write(Companion(), Bytes{'m', 'i', 'n', 'e'});
  std::string reason;
  EXPECT_EQ(Unpack(&reason), -1);
  EXPECT_EQ(reason, Companion().string() + " already exists; move it away and try again");
  EXPECT_TRUE(IsUntouchedMacBinary());
  EXPECT_EQ(Read(Companion()), (Bytes{'m', 'i', 'n', 'e'}));
}

#ifndef _WIN32
TEST_F(UnpackTest, ALinkAtTheInputsNameIsReplacedAndItsTargetNeverWritten) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  // The real file moves into a subfolder and a link takes its name. The unpack must put a new file
  // at the link's name; writing through the link would change the file elsewhere.
  fs::rename(Input(), elsewhere / "real.bin");
  fs::create_symlink(elsewhere / "real.bin", Input());
  ASSERT_EQ(Unpack(), 0);
  EXPECT_EQ(Read(elsewhere / "real.bin"), MacBinaryFile());
  EXPECT_FALSE(fs::is_symlink(Input()));
  EXPECT_TRUE(IsTwoFileShape());
}

TEST_F(UnpackTest, ALinkPlantedAtTheCompanionsNameIsNotFollowed) {
  const fs::path target = dir_ / "victim";
  Write(target, Bytes{'v'});
  // Following the link would write the resource fork over the target. The link counts as a
  // companion that is not ours, so the unpack fails.
  fs::create_symlink(target, Companion());
  EXPECT_EQ(Unpack(), -1);
  EXPECT_EQ(Read(target), Bytes{'v'});
  EXPECT_TRUE(IsUntouchedMacBinary());
}
#endif

}  // namespace
