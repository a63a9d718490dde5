// The movie atom of a rebuilt movie (see moov_builder.h), built as a tree of atoms and written by
// the toolbox's own serializer.
#include "moov_builder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "atoms.h"
#include "reader.h"

namespace movie::rebuild {
namespace {

// Header fields are fixed point: 16.16 for rates, matrix terms and resolutions, so 0x00010000 is
// 1.0, and 8.8 for the volume, so 0x0100 is full.
constexpr uint32_t kFixedOne = 0x00010000;
constexpr uint16_t kFullVolume = 0x0100;
constexpr uint32_t kResolution72 = 72u << 16;
constexpr uint32_t kNormalQuality = 0x200;
constexpr uint32_t kTrackEnabledInMovie = 0x0F;
constexpr uint16_t kDitherCopy = 0x40;
// BuildMovieAtom writes the highest id in use plus one as the next free id, so the sound track's
// id has to stay above the video track's.
constexpr uint32_t kVideoTrackId = 1;
constexpr uint32_t kSoundTrackId = 2;

// A body being written field by field, big-endian.
class Body {
 public:
  Body& U8(uint8_t v) { bytes_.push_back(v); return *this; }
  Body& U16(uint16_t v) { return Put(v, 2, [](uint8_t* p, uint64_t x) { StoreU16BE(p, uint16_t(x)); }); }
  Body& U32(uint32_t v) { return Put(v, 4, [](uint8_t* p, uint64_t x) { StoreU32BE(p, uint32_t(x)); }); }
  Body& Zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); return *this; }
  Body& Bytes(const std::vector<uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); return *this; }
  // A Pascal string in a field of `width` bytes (0: just the string).
  Body& Pascal(const std::string& text, std::size_t width = 0) {
    // The length goes into one byte while the whole text is appended, so a name must be 255 bytes
    // or shorter.
    U8(static_cast<uint8_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    // For "Animation" in a field of 32 bytes, 1 + 9 bytes are written and 22 zeros follow. A text
    // longer than the field is not cut, so it must fit.
    if (width > text.size() + 1) Zeros(width - text.size() - 1);
    return *this;
  }
  // The identity matrix of the movie and track headers.
  Body& Matrix() {
    // The last column of the matrix is 2.30 fixed point, unlike the other terms, so 0x40000000 is
    // its 1.0.
    return U32(kFixedOne).U32(0).U32(0).U32(0).U32(kFixedOne).U32(0).U32(0).U32(0).U32(0x40000000);
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  Body& Put(uint64_t v, std::size_t n, void (*store)(uint8_t*, uint64_t)) {
    // Grows first and takes data() afterwards, because the resize may move the buffer; the value
    // then fills the new last n bytes.
    bytes_.resize(bytes_.size() + n);
    store(bytes_.data() + bytes_.size() - n, v);
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

Atom Leaf(const char (&type)[5], Body&& body) {
  Atom a;
  a.type = FourCC(type);
  a.body = body.Take();
  return a;
}

Atom Box(const char (&type)[5], std::vector<Atom> children) {
  Atom a;
  a.type = FourCC(type);
  a.container = true;
  a.children = std::move(children);
  return a;
}

// A duration from one time scale into another, rounded down.
uint32_t Rescale(uint64_t duration, uint32_t from, uint32_t to) {
  // The product is formed in 64 bits before dividing, which keeps the precision: 33075 units at
  // 22050 become 900 at 600. A source scale of 0 counts as 1, so an unset scale does not divide by
  // zero.
  return static_cast<uint32_t>(duration * to / (from ? from : 1));
}

Atom Handler(const char (&kind)[5], const char (&subtype)[5], const std::string& name) {
  return Leaf("hdlr", std::move(Body().U32(0).U32(FourCC(kind)).U32(FourCC(subtype))
                                    .U32(FourCC("appl")).U32(0).U32(0).Pascal(name)));
}

Atom SelfReference() {
  Body dref;
  // One entry of 12 bytes: its size, its type and its flags. Flag 1 says the media is in the same
  // file as the movie, so no alias record follows.
  dref.U32(0).U32(1).U32(12).U32(FourCC("alis")).U32(1);
  return Box("dinf", {Leaf("dref", std::move(dref))});
}

Atom SampleDescriptions(const std::vector<uint8_t>& entry) {
  return Leaf("stsd", std::move(Body().U32(0).U32(1).Bytes(entry)));
}

Atom ChunkOffsets(const std::vector<Piece>& pieces) {
  Body stco;
  stco.U32(0).U32(static_cast<uint32_t>(pieces.size()));
  // Offsets are written as 32 bits, so each piece must start below 4 GiB.
  for (const Piece& p : pieces) stco.U32(static_cast<uint32_t>(p.offset));
  return Leaf("stco", std::move(stco));
}

// The track header, media header and handler shared by both tracks; the media information
// comes from the caller.
Atom Track(uint32_t id, uint32_t movieScale, uint32_t mediaScale, uint64_t mediaDuration,
           bool sound, uint32_t width, uint32_t height, Atom minf) {
  Body tkhd;
  // The track header holds the duration in the movie's time scale, the media header below in the
  // media's own. Width and height are 16.16, so 320 is written as 0x01400000.
  tkhd.U32(kTrackEnabledInMovie).U32(0).U32(0).U32(id).U32(0)
      .U32(Rescale(mediaDuration, mediaScale, movieScale)).Zeros(8).U16(0).U16(0)
      .U16(sound ? kFullVolume : 0).U16(0).Matrix().U32(width << 16).U32(height << 16);
  Body mdhd;
  mdhd.U32(0).U32(0).U32(0).U32(mediaScale).U32(static_cast<uint32_t>(mediaDuration)).U16(0)
      .U16(0);
  Atom mdia = Box("mdia", {Leaf("mdhd", std::move(mdhd)),
                           sound ? Handler("mhlr", "soun", "Apple Sound Media Handler")
                                 : Handler("mhlr", "vide", "Apple Video Media Handler"),
                           std::move(minf)});
  return Box("trak", {Leaf("tkhd", std::move(tkhd)), std::move(mdia)});
}

Atom VideoTrack(const MoviePlan& plan) {
  const VideoPlan& v = plan.video;
  const uint64_t n = v.frames.size();
  // Runs of frames of one duration: each frame's where they are known, else the duration
  // spread evenly, the last frames taking one unit more.
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // frames, duration
  // Durations of 10, 10 and 20 become the runs (2, 10) and (1, 20). A list whose length differs
  // from the number of frames is ignored, and the total is spread instead.
  if (v.frameDurations.size() == n) {
    for (uint32_t d : v.frameDurations) {
      if (!runs.empty() && runs.back().second == d) {
        ++runs.back().first;
      } else {
        runs.emplace_back(1, d);
      }
    }
  } else {
    // A duration of 100 over 30 frames gives each = 3 and longer = 10: 20 frames of 3 and 10 of 4,
    // which add up to 100 again. Without the remainder the track would end early.
    const uint64_t each = n ? v.duration / n : 0;
    const uint64_t longer = n ? v.duration % n : 0;
    runs.emplace_back(static_cast<uint32_t>(n - longer), static_cast<uint32_t>(each));
    if (longer) runs.emplace_back(static_cast<uint32_t>(longer), static_cast<uint32_t>(each + 1));
  }
  Body stts;
  stts.U32(0).U32(static_cast<uint32_t>(runs.size()));
  for (const auto& [frames, duration] : runs) stts.U32(frames).U32(duration);
  Body stsz;
  // A common sample size of 0 tells the reader that a table with one size per frame follows.
  stsz.U32(0).U32(0).U32(static_cast<uint32_t>(n));
  for (const Piece& f : v.frames) stsz.U32(static_cast<uint32_t>(f.length));
  Atom stbl = Box("stbl", {SampleDescriptions(ImageDescription(v)), Leaf("stts", std::move(stts)),
                           Leaf("stsc", std::move(Body().U32(0).U32(1).U32(1).U32(1).U32(1))),
                           Leaf("stsz", std::move(stsz)), ChunkOffsets(v.frames)});
  Body vmhd;
  vmhd.U32(1).U16(kDitherCopy).U16(0x8000).U16(0x8000).U16(0x8000);
  Atom minf = Box("minf", {Leaf("vmhd", std::move(vmhd)),
                           Handler("dhlr", "alis", "Apple Alias Data Handler"), SelfReference(),
                           std::move(stbl)});
  // The duration comes from the plan and is not summed from frameDurations, so the two must agree.
  return Track(kVideoTrackId, plan.timeScale, v.timeScale, v.duration, false, v.width, v.height,
               std::move(minf));
}

Atom SoundTrack(const MoviePlan& plan, const SoundPlan& s) {
  // Sample frames counted one by one (sample size 1), a chunk a run.
  uint64_t total = 0;
  Body stsc;
  std::vector<uint32_t> perRun;
  for (const Piece& run : s.runs) perRun.push_back(static_cast<uint32_t>(SoundFrames(s.format, run.length)));
  uint32_t entries = 0;
  // The entry count precedes the entries, so this pass counts them and the next writes them under
  // the same condition; change both together. Runs of 1000, 1000 and 400 frames give two entries:
  // chunk 1 with 1000 and chunk 3 with 400.
  for (std::size_t i = 0; i < perRun.size(); ++i) {
    if (i == 0 || perRun[i] != perRun[i - 1]) ++entries;
  }
  stsc.U32(0).U32(entries);
  for (std::size_t i = 0; i < perRun.size(); ++i) {
    total += perRun[i];
    if (i == 0 || perRun[i] != perRun[i - 1]) stsc.U32(static_cast<uint32_t>(i + 1)).U32(perRun[i]).U32(1);
  }
  Atom stbl = Box("stbl", {SampleDescriptions(s.description),
                           Leaf("stts", std::move(Body().U32(0).U32(1).U32(static_cast<uint32_t>(total)).U32(1))),
                           Leaf("stsc", std::move(stsc)),
                           Leaf("stsz", std::move(Body().U32(0).U32(1).U32(static_cast<uint32_t>(total)))),
                           ChunkOffsets(s.runs)});
  Atom minf = Box("minf", {Leaf("smhd", std::move(Body().U32(0).U16(0).U16(0))),
                           Handler("dhlr", "alis", "Apple Alias Data Handler"), SelfReference(),
                           std::move(stbl)});
  return Track(kSoundTrackId, plan.timeScale, s.format.rate, total, true, 0, 0, std::move(minf));
}

}  // namespace

std::vector<uint8_t> ImageDescription(const VideoPlan& v) {
  std::string name;
  switch (v.codec) {
    case FourCC("rle "): name = "Animation"; break;
    case FourCC("cvid"): name = "Cinepak"; break;
    case FourCC("smc "): name = "Graphics"; break;
    case FourCC("rpza"): name = "Video"; break;
    default: name = "None"; break;
  }
  Body d;
  // The size counts the colour table under the same test that appends it below; if they differed,
  // a reader would misplace whatever follows the entry.
  const std::size_t size = kImageDescriptionSize + (v.colorTableId == 0 ? v.colorTable.size() : 0);
  d.U32(static_cast<uint32_t>(size)).U32(v.codec).Zeros(6).U16(1).U16(0).U16(0).U32(FourCC("appl"))
      .U32(0).U32(kNormalQuality).U16(static_cast<uint16_t>(v.width))
      .U16(static_cast<uint16_t>(v.height)).U32(kResolution72).U32(kResolution72).U32(0).U16(1)
      .Pascal(name, 32).U16(v.depth).U16(static_cast<uint16_t>(v.colorTableId));
  if (v.colorTableId == 0) d.Bytes(v.colorTable);
  return d.Take();
}

std::vector<uint8_t> SoundDescription(const SoundFormat& s) {
  const bool compressed = s.format == FourCC("ima4");
  Body d;
  d.U32(kSoundDescriptionSize).U32(s.format).Zeros(6).U16(1).U16(0).U16(0).U32(0)
      .U16(s.channels).U16(s.bits).U16(compressed ? 0xFFFF : 0).U16(0)
      .U32(s.rate << 16);
  return d.Take();
}

std::vector<uint8_t> BuildMovieAtom(const MoviePlan& plan) {
  std::vector<Atom> children;
  uint32_t duration = Rescale(plan.video.duration, plan.video.timeScale, plan.timeScale);
  if (plan.sound) {
    uint64_t frames = 0;
    for (const Piece& run : plan.sound->runs) frames += SoundFrames(plan.sound->format, run.length);
    // The movie lasts as long as its longer track: video of 1200 units and sound of 66150 frames
    // at 22050, which is 1800 at a scale of 600, give 1800.
    duration = std::max(duration, Rescale(frames, plan.sound->format.rate, plan.timeScale));
  }
  Body mvhd;
  mvhd.U32(0).U32(0).U32(0).U32(plan.timeScale).U32(duration).U32(kFixedOne).U16(kFullVolume)
      .Zeros(10).Matrix().U32(0).U32(0).U32(0).U32(0).U32(0).U32(0)
      .U32(plan.sound ? kSoundTrackId + 1 : kVideoTrackId + 1);
  children.push_back(Leaf("mvhd", std::move(mvhd)));
  children.push_back(VideoTrack(plan));
  if (plan.sound) children.push_back(SoundTrack(plan, *plan.sound));
  std::vector<uint8_t> out;
  SerializeAtom(Box("moov", std::move(children)), out);
  return out;
}

}  // namespace movie::rebuild
