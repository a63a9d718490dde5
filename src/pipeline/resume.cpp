// The resume rule's check of an output left by an interrupted run (see resume.h).
#include "resume.h"

#include <vector>

#include "file.h"
#include "flatten.h"
#include "movie_source.h"
#include "parsed_movie.h"
#include "resource_fork.h"

namespace pipeline {

bool IsFlattenedFrom(const MacFile& file, const std::string& outputPath) {
  auto data = file.data.Open();
  if (!data) return false;
  std::optional<movie::ResourceFork> fork;
  if (file.resource && file.resource->size() != 0) {
    auto holder = file.resource->Open();
    if (!holder) return false;
    auto parsed = movie::ResourceFork::Read(*holder, file.shown);
    if (parsed) fork.emplace(std::move(parsed).value());
  }
  auto found = movie::ChooseMovieAtom(*data, fork ? &*fork : nullptr, file.shown);
  if (!found || !*found) return false;
  auto parsed = movie::ParseMovieAtom((*found)->atom, file.shown);
  if (!parsed) return false;
  movie::TrackSources sources;
  for (const movie::Track& track : parsed->tracks) {
    for (const movie::DataRef& ref : track.dataRefs)
      if (ref.kind != movie::DataRef::Kind::kSelf) return false;
    sources.emplace_back(track.dataRefs.size(), 0);
  }
  // Laid out as the flattener lays it out: the media keep their place within a block of the
  // file they are read from.
  const movie::PlaceOnDisk onDisk = [&data](std::size_t, uint64_t offset) {
    return data->OnDisk(offset);
  };
  auto plan = movie::PlanFlatten(*parsed, {file.data.size()}, sources, {}, onDisk);
  if (!plan) return false;

  auto output = movie::File::Open(outputPath, movie::File::Mode::kRead);
  if (!output) return false;
  auto size = output->Size();
  if (!size || *size != plan->head.size() + plan->mediaBytes) return false;
  std::vector<uint8_t> head(plan->head.size());
  return output->ReadExactAt(0, head).ok() && head == plan->head;
}

}  // namespace pipeline
