// Fuzz harness for the movie atom reader and the flattener's planning: any bytes as a movie atom,
// and, when they make a movie, a layout planned with the same bytes as its data fork. Must never
// crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "flatten.h"
#include "parsed_movie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto model = movie::ParseMovieAtom(std::span<const uint8_t>(data, size), "fuzz.qtr");
  if (!model.ok()) return 0;
  const movie::ParsedMovie& movie = *model;
  movie::TrackSources sources;
  for (const movie::Track& track : movie.tracks) sources.emplace_back(track.dataRefs.size(), 0);
  movie::LayoutLimits limits;
  limits.narrowOffset = size;  // small enough that widening happens too
  if (size % 2) limits.alignMediaFrom = 1;  // the padded layout too, for half the inputs
  (void)movie::PlanFlatten(movie, {size}, sources, limits);
  return 0;
}
