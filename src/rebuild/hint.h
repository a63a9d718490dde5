// What a conversion tells about a data fork that holds media but no movie: what the rebuild
// found in it, and the command that rebuilds it, with a sibling from its own folder where one
// is there to lend its settings.
#ifndef KESTRUNE_REBUILD_HINT_H
#define KESTRUNE_REBUILD_HINT_H

#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace movie::rebuild {

struct OrphanHint {
  // "the data fork holds 11 'rle ' frames of 64x49 and no sound"
  std::string facts;
  // The complete movie of the data fork's folder the rebuild bears out best (its path as the
  // data fork's was given): one with which a movie of at most 60 frames a second can be made,
  // of the frames' codec and picture size where there is one; "" when none fits.
  std::string sibling;
  // The options the data cannot tell and no sibling lends ("--fps N").
  std::vector<std::string> toFillIn;
  // Whether the rebuild told the frames apart by themselves.
  bool framesFound = false;
};

// The hint for the data fork at path (or in the wrapper at path: orphan.h), or nothing when it
// holds no media, or is larger than a hint may read (64 MiB).
std::optional<OrphanHint> HintForOrphan(const std::string& dataForkPath);

// What the data fork holds and that the rebuild can make a movie of it ("the data fork holds 11
// 'rle ' frames of 64x49 and no sound; kestrune --rebuild can rebuild it"), or "" where
// HintForOrphan gives nothing.
std::string RebuildHint(const std::string& dataForkPath);

// The command that rebuilds it, quoted for the platform's shell (sh, or cmd on Windows):
// "kestrune --rebuild --like 'Demo House.mov' 'Rainbow'\''s End.mov'".
std::string RebuildCommand(const OrphanHint& hint, const std::string& dataForkPath);

// A name quoted for the platform's shell where it needs it.
using platform::QuotedForShell;

}  // namespace movie::rebuild

#endif
