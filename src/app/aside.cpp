/*
 * Tests the output name and moves the data fork aside; the conversion runs the test first, before
 * anything is renamed.
 */
#include "aside.h"

#include "disk.h"
#include "reasons.h"

namespace aside {

bool OutputIsFree(const pipeline::FileName& input, const pipeline::FileName& output) {
  platform::Disk& disk = platform::CurrentDisk();
  // A comparison the system cannot decide counts as not free; only kSame lets an existing output
  // pass.
  return !disk.Exists(output.str()) ||
         platform::SameFile(disk, output.str(), input.str()) == platform::Sameness::kSame;
}

std::string MoveAside(const pipeline::FileName& file, const pipeline::FileName& backup) {
  const platform::IoStatus moved = platform::CurrentDisk().RenameNoReplace(file.str(), backup.str());
  if (moved.ok()) return "";
  // The rename itself reports a taken backup name, so this holds even if the file appeared after
  // an earlier check.
  if (moved.code == platform::Errc::kExists) return movie::InTheWay(backup.str());
  return movie::CouldNotRename(file.str(), backup.str(), platform::Describe(moved));
}

}  // namespace aside
