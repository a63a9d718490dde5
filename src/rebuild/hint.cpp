// The rebuild's hint for a conversion that found no movie (see hint.h).
#include "hint.h"

#include <algorithm>
#include <span>

#include "disk.h"
#include "atoms.h"
#include "file.h"
#include "movie_source.h"
#include "orphan.h"
#include "plan.h"
#include "reader.h"
#include "scan.h"
#include "sibling.h"

namespace movie::rebuild {
namespace {

// A hint is not worth much memory: a data fork larger than this gets none (the rebuild itself
// still reads it).
constexpr uint64_t kMaxHintedDataFork = 64u << 20;
// The folder's files looked at for a sibling, at most.
constexpr std::size_t kMaxSiblingCandidates = 256;

bool IsOurOwn(const std::string& name) {
  return name.find(".kestrune-") != std::string::npos || name.rfind("._", 0) == 0;
}

// The complete movies with video in the data fork's folder (in byte order of their names, up
// to kMaxSiblingCandidates files looked at), and of them the one the rebuild of the data fork
// bears out best (plan.h: one with which a movie can be made, at most kMaxPlausibleFps, of the
// frames' codec and size where there is one); "" when none fits.
std::string FindSibling(const std::string& dataForkPath, std::span<const uint8_t> fork,
                        const RebuildOptions& options) {
  platform::Disk& disk = platform::CurrentDisk();
  const std::string folder = DirectoryName(dataForkPath);
  std::vector<std::string> names;
  if (!disk.List(folder, &names).ok()) return "";
  std::sort(names.begin(), names.end());
  std::size_t tried = 0;
  std::vector<Sibling> siblings;
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    if (name == BaseName(dataForkPath) || IsOurOwn(name)) continue;
    const std::string path = JoinPath(folder, name);
    if (disk.Kind(path) != platform::EntryKind::kFile) continue;
    if (++tried > kMaxSiblingCandidates) break;
    auto sibling = ReadSiblingFile(path);
    if (!sibling || !sibling->video) continue;
    siblings.push_back(std::move(*sibling));
    paths.push_back(path);
  }
  const auto best = BestSibling(fork, options, siblings, BaseName(dataForkPath));
  return best ? paths[*best] : "";
}

}  // namespace

std::optional<OrphanHint> HintForOrphan(const std::string& dataForkPath) {
  {
    auto file = File::Open(dataForkPath, File::Mode::kRead);
    if (!file) return std::nullopt;
    auto size = file->Size();
    if (!size || *size > kMaxHintedDataFork) return std::nullopt;
  }
  auto orphan = ReadOrphanFork(dataForkPath);
  if (!orphan) return std::nullopt;
  const std::vector<uint8_t>& fork = orphan->bytes;
  RebuildOptions given;
  given.mediaFromStart = orphan->movieType;
  ScanRequest request;
  request.mediaFromStart = orphan->movieType;
  auto scan = ScanDataFork(fork, request, BaseName(dataForkPath));
  OrphanHint hint;
  if (!scan || scan->frames.empty()) {
    // Raw frames have no boundaries of their own: a sibling or the options must tell their size.
    auto file = orphan->slices.Open();
    if (!file || !HoldsMediaAtom(*file)) return std::nullopt;
    hint.facts = "the data fork holds media whose frames do not tell their own size (raw "
                 "frames, say)";
    hint.sibling = FindSibling(dataForkPath, fork, given);
    if (hint.sibling.empty()) hint.toFillIn = {"--size WxH", "--depth D", "--fps N"};
    return hint;
  }
  hint.framesFound = true;
  hint.facts = "the data fork holds " + std::to_string(scan->frames.size()) + " '" +
               FourCCText(scan->codec) + "' frames";
  if (scan->width && scan->height)
    hint.facts += " of " + std::to_string(scan->width) + "x" + std::to_string(scan->height);
  if (scan->soundRuns.empty()) {
    hint.facts += " and no sound";
  } else {
    hint.facts += " and " + Plural(scan->soundRuns.size(), "stretch", "stretches") + " of sound";
  }
  hint.sibling = FindSibling(dataForkPath, fork, given);
  if (!hint.sibling.empty()) return hint;
  // Without sound to time them and without a sibling, the frames' rate is not known; without a
  // sibling, a picture size the frames do not tell, and a colour table the pictures do not.
  // A width unknown because the depth is (readings alike at several depths) needs the depth.
  const bool depthUnsettled = !scan->readings.empty() && scan->depth == 0;
  if (depthUnsettled) {
    hint.toFillIn.push_back("--depth D");
  } else if (!scan->width || !scan->height) {
    hint.toFillIn.push_back("--size WxH");
  }
  RebuildOptions guess = given;
  if (scan->soundRuns.empty()) {
    hint.toFillIn.push_back("--fps N");
    guess.fps = 10;
  }
  const RebuildPlan plan = PlanRebuild(fork, guess, std::nullopt, BaseName(dataForkPath));
  if (!plan.status.ok() && plan.status.error().reason.find("(--colors ") != std::string::npos)
    hint.toFillIn.push_back("--colors grey|standard");
  return hint;
}

std::string RebuildHint(const std::string& dataForkPath) {
  const auto hint = HintForOrphan(dataForkPath);
  return hint && hint->framesFound ? hint->facts + "; kestrune --rebuild can rebuild it" : "";
}

std::string RebuildCommand(const OrphanHint& hint, const std::string& dataForkPath) {
  std::string command = "kestrune --rebuild";
  if (!hint.sibling.empty()) command += " --like " + QuotedForShell(hint.sibling);
  for (const std::string& option : hint.toFillIn) command += " " + option;
  // A name that starts like an option is given with its folder in front.
  const std::string named = dataForkPath.rfind('-', 0) == 0
                                ? std::string(".") + platform::PreferredSeparator() + dataForkPath
                                : dataForkPath;
  return command + " " + QuotedForShell(named);
}

}  // namespace movie::rebuild
