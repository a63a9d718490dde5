// The resume rule's check of an output left by an interrupted run (see resume.h).
#include "resume.h"

#include <algorithm>
#include <vector>

#include "disk.h"
#include "file.h"
#include "flatten.h"
#include "movie_source.h"
#include "parsed_movie.h"
#include "resource_fork.h"

namespace pipeline {

namespace {

// The movie the forks make, as the toolbox chooses it, parsed; nothing when they make none.
struct ChosenMovie {
  movie::File data;
  bool fromResourceFork = false;
  movie::ParsedMovie parsed;
};

std::optional<ChosenMovie> ChooseMovie(const MacFile& file) {
  auto data = file.data.Open();
  if (!data) return std::nullopt;
  std::optional<movie::ResourceFork> fork;
  if (file.resource && file.resource->size() != 0) {
    auto holder = file.resource->Open();
    if (!holder) return std::nullopt;
    auto parsed = movie::ResourceFork::Read(*holder, file.shown);
    if (parsed) fork.emplace(std::move(parsed).value());
  }
  auto found = movie::ChooseMovieAtom(*data, fork ? &*fork : nullptr, file.shown);
  if (!found || !*found) return std::nullopt;
  auto parsed = movie::ParseMovieAtom((*found)->atom, file.shown);
  if (!parsed) return std::nullopt;
  return ChosenMovie{std::move(*data), (*found)->fromCompanion, std::move(parsed).value()};
}

}  // namespace

bool ReadsDataFork(const movie::Track& track, const movie::Chunk& chunk) {
  return track.dataRefs.empty() ||
         (chunk.dataRef >= 1 && chunk.dataRef <= track.dataRefs.size() &&
          track.dataRefs[chunk.dataRef - 1].kind == movie::DataRef::Kind::kSelf);
}

ForksRead ForksTheMovieReads(const MacFile& file) {
  ForksRead read;
  const auto chosen = ChooseMovie(file);
  if (!chosen) return read;
  read.resourceFork = chosen->fromResourceFork;
  // An atom header alone (an empty 'mdat') holds nothing that could be left out.
  constexpr uint64_t kAtomHeader = 8;
  if (!chosen->fromResourceFork || file.data.size() <= kAtomHeader) return read;
  for (const movie::Track& track : chosen->parsed.tracks) {
    for (const movie::Chunk& chunk : track.table.chunks)
      if (ReadsDataFork(track, chunk)) return read;
  }
  read.dataForkLeftOut = true;
  return read;
}

namespace {

// Whether the output's media, after its head, are the runs of the data fork in order.
bool MediaMatch(movie::File& data, const movie::FlattenPlan& plan, movie::File& output) {
  constexpr std::size_t kBlock = 1u << 20;
  std::vector<uint8_t> expected, found;
  uint64_t at = plan.head.size();
  for (const movie::CopyRun& run : plan.runs) {
    for (uint64_t done = 0; done < run.length;) {
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(kBlock, run.length - done));
      expected.resize(n);
      found.resize(n);
      if (!data.ReadExactAt(run.start + done, expected).ok() ||
          !output.ReadExactAt(at, found).ok() || expected != found)
        return false;
      done += n;
      at += n;
    }
  }
  return true;
}

}  // namespace

bool IsFlattenedFrom(const MacFile& file, const std::string& outputPath, Proof proof) {
  if (platform::LeadsElsewhere(platform::CurrentDisk(), outputPath)) return false;
  auto chosen = ChooseMovie(file);
  if (!chosen) return false;
  return IsMovieFlattenedFrom(chosen->parsed, chosen->data, outputPath, proof);
}

bool IsMovieFlattenedFrom(const movie::ParsedMovie& parsed, movie::File& data,
                          const std::string& outputPath, Proof proof) {
  if (platform::LeadsElsewhere(platform::CurrentDisk(), outputPath)) return false;
  movie::TrackSources sources;
  for (const movie::Track& track : parsed.tracks) {
    for (const movie::DataRef& ref : track.dataRefs)
      if (ref.kind != movie::DataRef::Kind::kSelf) return false;
    sources.emplace_back(track.dataRefs.size(), 0);
  }
  auto dataSize = data.Size();
  if (!dataSize) return false;
  // Laid out as the flattener lays it out: the media keep their place within a block of the
  // file they are read from.
  const movie::PlaceOnDisk onDisk = [&data](std::size_t, uint64_t offset) {
    return data.OnDisk(offset);
  };
  auto plan = movie::PlanFlatten(parsed, {*dataSize}, sources, {}, onDisk);
  if (!plan) return false;

  auto output = movie::File::Open(outputPath, movie::File::Mode::kRead);
  if (!output) return false;
  auto size = output->Size();
  if (!size || *size != plan->head.size() + plan->mediaBytes) return false;
  std::vector<uint8_t> head(plan->head.size());
  if (!output->ReadExactAt(0, head).ok() || head != plan->head) return false;
  return proof == Proof::kLayout || MediaMatch(data, *plan, *output);
}

}  // namespace pipeline
