// Rebuilding a movie from its data fork alone: the plan. From the scan of the data fork, what
// the user gave and what a sibling lends, every value the new movie atom needs, each checked
// against the frames: the picture, its depth and colour table (judged by how the decoded
// pictures look), the sound and the frames' timing (from the best witness there is).
#ifndef KESTRUNE_REBUILD_PLAN_H
#define KESTRUNE_REBUILD_PLAN_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "moov_builder.h"
#include "result.h"
#include "scan.h"
#include "sibling.h"

namespace movie::rebuild {

// Which colour table the user chose (--colors), or none: the pictures judge.
enum class ColourChoice { kJudged, kGrey, kStandard, kSibling };

// What the user gave; 0 for not given. Each holds, or the rebuild refuses.
struct RebuildOptions {
  double fps = 0;
  uint32_t width = 0, height = 0;
  uint16_t depth = 0;  // bits a pixel
  bool grey = false;   // a grey depth was given
  ColourChoice colours = ColourChoice::kJudged;
  std::optional<SoundFormat> sound;
  // The data fork of a file of a movie's type: where it holds no 'mdat', its media start at 0.
  bool mediaFromStart = false;
};

// No movie of that time played more frames a second than this: a faster rate is refused unless
// --fps gives it.
constexpr double kMaxPlausibleFps = 60;

// A sample description's depth: the bits a pixel, and the flag of a grey picture.
constexpr uint16_t kDepthBits = 0x1F;
constexpr uint16_t kGreyFlag = 0x20;

struct RebuildPlan {
  // Ok when a movie can be made of it; else why not, naming the option that would settle it.
  Status status = Ok();
  bool scanned = false;  // `scan` holds the scan (it failed before it was made otherwise)
  ScanResult scan;
  MoviePlan movie;
  double fps = 0;  // the frames a second, on average
  // Every value found and every value assumed, in order, for the user (one line each).
  std::vector<std::string> said;
  // The bytes neither frames nor the known sound account for.
  uint64_t leftOver = 0;
};

// Scans the data fork and plans its movie. `name` starts the reasons.
RebuildPlan PlanRebuild(std::span<const uint8_t> fork, const RebuildOptions& options,
                        const std::optional<Sibling>& sibling, const std::string& name);

// Of the siblings, the index of the one the data fork is best rebuilt with: among those with
// which a movie can be made at a rate of at most kMaxPlausibleFps, one whose codec and picture
// size are the frames' (then its codec alone), else the first. Nothing when none fits.
std::optional<std::size_t> BestSibling(std::span<const uint8_t> fork, const RebuildOptions& options,
                                       const std::vector<Sibling>& siblings, const std::string& name);

}  // namespace movie::rebuild

#endif
