// The walkers a video sample description calls for (see frames.h).
#include "frames.h"

namespace movie {

std::optional<VideoDescription> ReadVideoDescription(std::span<const uint8_t> entry) {
  // This one check covers the unchecked loads below, the last of which takes bytes 84 and 85 of
  // the 86.
  if (entry.size() < kImageDescriptionSize) return std::nullopt;
  VideoDescription d;
  d.codec = LoadU32BE(entry.data() + 4);
  d.width = LoadU16BE(entry.data() + 32);
  d.height = LoadU16BE(entry.data() + 34);
  d.depth = LoadU16BE(entry.data() + 82);
  // Read as signed, so that 0xFFFF becomes -1 and not 65535.
  d.colorTableId = static_cast<int16_t>(LoadU16BE(entry.data() + 84));
  return d;
}

std::vector<std::unique_ptr<Walker>> WalkersFor(const VideoDescription& video) {
  // Partial blocks count as whole ones: 161 by 120 gives 41 * 30 = 1230. With 0, Accept takes the
  // count from the first accepted frame.
  const uint32_t blocks = video.width && video.height ? BlockCount(video.width, video.height) : 0;
  std::vector<std::unique_ptr<Walker>> walkers;
  switch (video.codec) {
    case FourCC("cvid"): walkers.push_back(MakeCinepakWalker()); break;
    case FourCC("rpza"): walkers.push_back(MakeRpzaWalker(blocks)); break;
    case FourCC("smc "): walkers.push_back(MakeSmcWalker(blocks)); break;
    case FourCC("rle "):
      // The height passed is 0 even when video.height is known, so each walker holds later
      // whole-picture frames to the line count of the first one accepted.
      for (const uint32_t unit : RleUnits(video.depth)) walkers.push_back(MakeRleWalker(unit, 0));
      break;
    default: break;
  }
  return walkers;
}

}  // namespace movie
