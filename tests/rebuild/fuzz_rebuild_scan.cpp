// Fuzz harness for the rebuild: the codec walkers, the depth, colour and raw layout judges, the
// scan of a data fork and the plan of its movie, and, when a scan accounts for every byte, the
// movie atom built from it read back and planned for flattening. The first byte chooses what is
// given with the scan (the sound format, a picture size, a depth, media from the first byte) and
// whether the frames' durations are given one by one; the rest is the data fork. Must never
// crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "flatten.h"
#include "parsed_movie.h"
#include "parsed_movie.h"
#include "moov_builder.h"
#include "plan.h"
#include "scan.h"
#include "walker.h"

namespace {

namespace rb = movie::rebuild;
using movie::FourCC;

rb::ScanRequest Request(uint8_t pick) {
  rb::ScanRequest q;
  switch (pick & 3) {
    case 1: q.sound = rb::SoundFormat{FourCC("ima4"), 1, 16, 22050}; break;
    case 2: q.sound = rb::SoundFormat{FourCC("twos"), 2, 16, 22050}; break;
    case 3: q.sound = rb::SoundFormat{FourCC("raw "), 1, 8, 11025}; break;
    default: break;
  }
  if (pick & 4) {
    q.width = 64;
    q.height = 48;
  }
  static constexpr uint16_t kDepths[] = {0, 8, 4, 24};
  q.depth = kDepths[(pick >> 3) & 3];
  q.mediaFromStart = (pick & 32) != 0;
  return q;
}

void WalkEveryCodec(std::span<const uint8_t> bytes) {
  const std::unique_ptr<movie::Walker> walkers[] = {
      movie::MakeCinepakWalker(), movie::MakeRpzaWalker(0), movie::MakeSmcWalker(192),
      movie::MakeRleWalker(4, 0), movie::MakeRleWalker(3, 48), movie::MakeRleWalker(2, 0),
      rb::MakeRawWalker(64)};
  for (const auto& walker : walkers) {
    (void)walker->TryFrame(bytes, true);
    (void)walker->TryFrame(bytes, false);
  }
  const std::vector<std::pair<std::size_t, std::size_t>> frames = {
      {0, bytes.size()}, {bytes.size() / 2, bytes.size()}};
  const rb::Pictures smc = rb::SmcPictures(bytes, frames, 20, 13);
  const rb::Pictures rle = rb::RlePictures(bytes, frames, 5, 13);
  // Rows that run past the bytes, and a picture of bytes as they come.
  rb::PixelRuns rows;
  rows.Add(bytes.size() / 3, bytes.size());
  rows.Add(0, bytes.size());
  rb::Pictures raw;
  raw.bytes.assign(bytes.begin(), bytes.end());
  raw.rowBytes = 7;
  raw.rows = 3;
  for (uint16_t depth : {1, 2, 4, 8}) {
    (void)rb::Agreement(bytes, rows, depth);
    (void)rb::Roughness(bytes, rows, depth, rb::StandardColours(depth));
    (void)rb::JudgeLooks(smc, depth, rb::GreyRamp(depth));
    (void)rb::JudgeLooks(rle, depth, rb::StandardColours(depth));
    (void)rb::DepthScore(raw, depth, {rb::GreyRamp(depth), rb::ParseColourTable(bytes)});
  }
  (void)rb::EstimateRawLayout(bytes, 1.3, 0);
  (void)rb::ParseColourTable(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> fork(data + 1, size - 1);
  WalkEveryCodec(fork);
  const rb::ScanRequest request = Request(data[0]);
  auto scan = rb::ScanDataFork(fork, request, "fuzz.mov");
  // The whole plan, with what the request gives as the options.
  rb::RebuildOptions options;
  options.width = request.width;
  options.height = request.height;
  options.depth = request.depth;
  options.sound = request.sound;
  options.mediaFromStart = request.mediaFromStart;
  (void)rb::PlanRebuild(fork, options, std::nullopt, "fuzz.mov");
  if (!scan.ok() || !rb::Refusal(*scan, "fuzz.mov").ok()) return 0;
  rb::MoviePlan plan;
  // Every frame's own duration, or the duration spread evenly.
  std::vector<uint32_t> durations;
  for (std::size_t i = 0; (data[0] & 64) && i < scan->frames.size(); ++i) durations.push_back(59 + i % 3);
  plan.video = {scan->codec, scan->width, scan->height, scan->depth, -1, {}, 600,
                scan->frames.size() * 60, scan->frames, durations};
  if (!scan->soundRuns.empty()) {
    plan.sound = rb::SoundPlan{rb::SoundDescription(*request.sound), *request.sound,
                               scan->soundRuns};
  }
  auto model = movie::ParseMovieAtom(rb::BuildMovieAtom(plan), "fuzz.mov (rebuilt)");
  if (!model.ok()) __builtin_trap();  // a movie atom of our own making must read back
  const movie::ParsedMovie& movie = *model;
  movie::TrackSources sources;
  for (const movie::Track& track : movie.tracks) sources.emplace_back(track.dataRefs.size(), 0);
  if (!movie::PlanFlatten(movie, {fork.size()}, sources).ok()) __builtin_trap();
  return 0;
}
