// Fuzz harness for the MacBinary test and the unpack: any bytes as a file. IsMacBinary must
// answer 0 with the stream at its start, or the resource fork's offset as the header gives it
// with the stream there: inside the file, or, for an empty resource fork after a data fork whose
// padding was left off, up to 127 bytes past its end (the companion is then empty). The unpack, in a folder of its own, must either leave the two-file shape the
// header describes (data fork at the input's name, resource fork in the companion) and nothing
// else, or fail with a reason and leave the input untouched and nothing beside it. A second run
// on the same MacBinary file beside the companion the first one left (as an interrupted run
// leaves it) must go on to the same shape. Must never crash, hang or read out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../platform/temp_tree.h"
#include "macbinary.h"
#include "util.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

using testing_tree::ReadFile;

// One folder for the whole fuzzing run, emptied after every input and removed at exit.
const testing_tree::TempTree& TheFolder() {
  static const testing_tree::TempTree folder;
  return folder;
}

void Require(bool holds) {
  if (!holds) std::abort();
}

void CheckDetection(const fs::path& path, const uint8_t* data, size_t size) {
  std::FILE* stream = std::fopen(path.string().c_str(), "rb");
  Require(stream != nullptr);
  const int64_t offset = IsMacBinary(stream);
  const int64_t at = TellStream64(stream);
  std::fclose(stream);
  if (offset == 0) {
    Require(at == 0);
    return;
  }
  Require(size >= MacBinaryHeaderSize);
  MacBinaryHeader header;
  std::copy(data, data + MacBinaryHeaderSize, header.bytes);
  const auto expected = static_cast<int64_t>(ResourceForkOffset(header));
  // What the header's data fork length gives, as the classic reader computes it: past the end of
  // a file whose last fork is not padded, or which is cut short, too.
  Require(offset == expected && at == offset);
}

// Runs the unpack; true when it succeeded, after checking what it left either way.
bool UnpackAndCheck(const fs::path& input, const fs::path& companion, const Bytes& original,
                    const Bytes& dataFork, const Bytes& resourceFork) {
  int made = -1;
  std::string reason;
  const bool hadCompanion = fs::exists(companion);
  const int result =
      UnpackMacBinary(input.string().c_str(), companion.string().c_str(), &made, &reason);
  const std::vector<std::string> names = TheFolder().Names();
  if (result != 0) {
    Require(result == -1 && !reason.empty() && made == 0);
    Require(ReadFile(input) == original);
    Require(names.size() == (hadCompanion ? 2u : 1u));
    return false;
  }
  Require(made == (hadCompanion ? 0 : 1));
  Require(names.size() == 2);
  Require(ReadFile(input) == dataFork && ReadFile(companion) == resourceFork);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const testing_tree::TempTree& folder = TheFolder();
  const fs::path input = folder.Root() / "clip.bin";
  const fs::path companion = folder.Root() / "clip.qtr";
  testing_tree::WriteFile(input, data, size);
  CheckDetection(input, data, size);

  const Bytes original(data, data + size);
  Bytes dataFork, resourceFork;
  if (size >= MacBinaryHeaderSize) {
    MacBinaryHeader header;
    std::copy(data, data + MacBinaryHeaderSize, header.bytes);
    const uint64_t dataLength = DataForkLength(header), resourceLength = ResourceForkLength(header);
    const uint64_t resourceAt = ResourceForkOffset(header);
    if (MacBinaryHeaderSize + dataLength <= size)
      dataFork.assign(data + MacBinaryHeaderSize, data + MacBinaryHeaderSize + dataLength);
    if (resourceAt + resourceLength <= size)
      resourceFork.assign(data + resourceAt, data + resourceAt + resourceLength);
  }
  if (UnpackAndCheck(input, companion, original, dataFork, resourceFork)) {
    // The MacBinary file back beside the companion the first run made: the run goes on.
    testing_tree::WriteFile(input, data, size);
    Require(UnpackAndCheck(input, companion, original, dataFork, resourceFork));
  }
  folder.Empty();
  return 0;
}
