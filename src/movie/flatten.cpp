// Flattening (see flatten.h): resolving where the media live, planning the output, and writing
// it under a temporary name that is renamed into place only once the file is complete.
#include "flatten.h"

#include <algorithm>

#include "data_refs.h"
#include "file.h"
#include "movie_source.h"
#include "movies.h"
#include "reader.h"

namespace movie {
namespace {

constexpr uint32_t kQuickTimeBrand = FourCC("qt  ");
constexpr uint32_t kBrandVersion = 0x20050300;
constexpr std::size_t kFtypSize = 20;
constexpr std::size_t kSmallHeader = kAtomHeaderSize;
constexpr std::size_t kLargeHeader = kLargeAtomHeaderSize;
constexpr std::size_t kNoFile = static_cast<std::size_t>(-1);
// A chunk offset table's body: version and flags, the entry count, then the offsets.
constexpr std::size_t kOffsetTableHeader = 8;
constexpr std::size_t kNarrowOffset = 4;
constexpr std::size_t kWideOffset = 8;

// Where a chunk's bytes are in its media file: [start, end).
struct Place {
  std::size_t file = 0;
  uint64_t start = 0;
  uint64_t end = 0;
};

// A merged run of one file and where it goes, relative to the start of the media data.
struct PlacedRun {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t outPosition = 0;
};

void AppendFtyp(std::vector<uint8_t>& out) {
  uint8_t ftyp[kFtypSize];
  StoreU32BE(ftyp, kFtypSize);
  StoreU32BE(ftyp + 4, FourCC("ftyp"));
  StoreU32BE(ftyp + 8, kQuickTimeBrand);
  StoreU32BE(ftyp + 12, kBrandVersion);
  StoreU32BE(ftyp + 16, kQuickTimeBrand);
  out.insert(out.end(), ftyp, ftyp + kFtypSize);
}

// A 'free' atom of size bytes (0 for none; otherwise at least a header's worth).
void AppendFree(std::vector<uint8_t>& out, uint64_t size) {
  if (size == 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(size), 0);
  StoreU32BE(out.data() + at, static_cast<uint32_t>(size));
  StoreU32BE(out.data() + at + 4, FourCC("free"));
}

void AppendMdatHeader(std::vector<uint8_t>& out, uint64_t mediaBytes, bool large) {
  uint8_t header[kLargeHeader];
  StoreU32BE(header, large ? 1u : static_cast<uint32_t>(mediaBytes + kSmallHeader));
  StoreU32BE(header + 4, FourCC("mdat"));
  StoreU64BE(header + 8, mediaBytes + kLargeHeader);
  out.insert(out.end(), header, header + (large ? kLargeHeader : kSmallHeader));
}

std::vector<uint8_t> OffsetTableBody(const std::vector<uint64_t>& offsets, bool wide) {
  std::vector<uint8_t> body(kOffsetTableHeader + offsets.size() * (wide ? kWideOffset : kNarrowOffset));
  StoreU32BE(body.data() + kOffsetTableHeader - 4, static_cast<uint32_t>(offsets.size()));
  uint8_t* p = body.data() + kOffsetTableHeader;
  for (uint64_t offset : offsets) {
    if (wide) {
      StoreU64BE(p, offset);
      p += kWideOffset;
    } else {
      StoreU32BE(p, static_cast<uint32_t>(offset));
      p += kNarrowOffset;
    }
  }
  return body;
}

class Planner {
 public:
  Planner(const ParsedMovie& movie, const std::vector<uint64_t>& fileSizes,
          const TrackSources& sources, const LayoutLimits& limits, const PlaceOnDisk& placeOnDisk)
      : movie_(movie), fileSizes_(fileSizes), sources_(sources), limits_(limits),
        placeOnDisk_(placeOnDisk) {}

  Result<FlattenPlan> Plan() {
    MOVIE_TRY(PlaceChunks());
    FlattenPlan plan;
    MergeRuns(plan);
    const uint64_t unit = AlignmentUnit(plan);
    if (unit) KeepRunsInPlace(plan);
    const bool largeMdat = plan.mediaBytes + kSmallHeader > limits_.narrowAtom;
    const uint64_t mdatHeader = largeMdat ? kLargeHeader : kSmallHeader;
    std::vector<bool> wide;
    for (const Track& track : movie_.tracks) wide.push_back(track.table.wideOffsets);
    // The widths are settled for the largest padding, so the padding chosen after cannot push an
    // offset past the limit.
    const uint64_t worstPad = unit ? unit + kSmallHeader - 1 : 0;
    const uint64_t unpadded = SettleWidths(wide, kFtypSize + mdatHeader + worstPad) - worstPad;
    uint64_t pad = 0;
    if (unit) {
      const CopyRun& first = plan.runs.front();
      pad = (OnDisk(first.file, first.start) % unit + unit - unpadded % unit) % unit;
      if (pad != 0 && pad < kSmallHeader) pad += unit;
    }
    const uint64_t mediaStart = unpadded + pad;
    AppendFtyp(plan.head);
    SerializeAtom(BuildMovie(wide, mediaStart), plan.head);
    AppendFree(plan.head, pad);
    AppendMdatHeader(plan.head, plan.mediaBytes, largeMdat);
    if (plan.head.size() != mediaStart) {
      return Fail(ioErr, movie_.name + ": the movie atom came out at another size than planned");
    }
    return plan;
  }

 private:
  // The media start at the place of their source within this many bytes (0: anywhere).
  uint64_t AlignmentUnit(const FlattenPlan& plan) const {
    uint64_t unit = 0;
    if (plan.runs.empty()) return unit;
    if (plan.mediaBytes >= limits_.alignMediaFrom) {
      unit = limits_.alignment;
    } else if (plan.mediaBytes >= limits_.alignBlocksFrom) {
      unit = limits_.blockAlignment;
    }
    return unit ? std::max<uint64_t>(unit, kSmallHeader) : 0;
  }

  uint64_t OnDisk(std::size_t file, uint64_t offset) const {
    return placeOnDisk_ ? placeOnDisk_(file, offset) : offset;
  }

  // The first run keeps its place within a block through the 'free' atom before the 'mdat'; every
  // later one is started earlier in its file by the bytes that put it at its own place within a
  // block too (fewer than a block, taken from the gap before it), so that it can be cloned or
  // copied by the kernel as well. A run whose gap is too short, or whose earlier bytes lie
  // elsewhere on disk, stays as it is.
  void KeepRunsInPlace(FlattenPlan& plan) {
    const uint64_t block = limits_.blockAlignment;
    if (block == 0) return;
    plan.runs.clear();
    bool first = true;
    uint64_t origin = 0, out = 0;
    for (std::size_t f = 0; f < runs_.size(); ++f) {
      uint64_t before = 0;  // where the file's previous run ends
      for (PlacedRun& run : runs_[f]) {
        if (run.end > run.start) {
          const uint64_t at = OnDisk(f, run.start);
          if (first) {
            origin = at;
            first = false;
          } else {
            const uint64_t earlier = (at % block + 2 * block - origin % block - out % block) % block;
            if (earlier <= run.start - before && OnDisk(f, run.start - earlier) + earlier == at)
              run.start -= earlier;
          }
        }
        run.outPosition = out;
        out += run.end - run.start;
        if (run.end > run.start) plan.runs.push_back({f, run.start, run.end - run.start});
        before = run.end;
      }
    }
    plan.mediaBytes = out;
  }

  Error Bad(std::size_t track, std::size_t chunk, const std::string& what) const {
    return Fail(invalidSampleTable, movie_.name + ": track " + std::to_string(track + 1) +
                                        ": chunk " + std::to_string(chunk + 1) + " " + what);
  }

  std::size_t FileOf(std::size_t t, const Chunk& chunk) const {
    if (movie_.tracks[t].dataRefs.empty()) return 0;
    if (t >= sources_.size() || chunk.dataRef == 0 || chunk.dataRef > sources_[t].size()) {
      return kNoFile;
    }
    return sources_[t][chunk.dataRef - 1];
  }

  Status PlaceChunks() {
    std::vector<std::vector<uint64_t>> starts(fileSizes_.size());
    places_.resize(movie_.tracks.size());
    for (std::size_t t = 0; t < movie_.tracks.size(); ++t) {
      const auto& chunks = movie_.tracks[t].table.chunks;
      for (std::size_t c = 0; c < chunks.size(); ++c) {
        auto place = PlaceKnown(t, c, chunks[c]);
        MOVIE_TRY(place);
        starts[place->file].push_back(place->start);
        places_[t].push_back(*place);
      }
    }
    for (auto& list : starts) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    // A chunk of unknown size runs to the next chunk's start in its file, or to the file's end.
    for (std::size_t t = 0; t < places_.size(); ++t) {
      for (std::size_t c = 0; c < places_[t].size(); ++c) {
        if (movie_.tracks[t].table.chunks[c].size) continue;
        Place& place = places_[t][c];
        const auto& list = starts[place.file];
        auto next = std::upper_bound(list.begin(), list.end(), place.start);
        place.end = next == list.end() ? fileSizes_[place.file] : *next;
      }
    }
    return Ok();
  }

  // The chunk's file and start, checked against the file; its end when its size is known.
  Result<Place> PlaceKnown(std::size_t t, std::size_t c, const Chunk& chunk) const {
    Place place;
    place.file = FileOf(t, chunk);
    if (place.file == kNoFile || place.file >= fileSizes_.size()) {
      return Bad(t, c, "has no media file");
    }
    const uint64_t fileSize = fileSizes_[place.file];
    place.start = chunk.offset;
    const bool empty = chunk.size && *chunk.size == 0;
    if (chunk.offset > fileSize || (chunk.offset == fileSize && !empty)) {
      return Bad(t, c, "starts at byte " + std::to_string(chunk.offset) +
                           ", outside its data of " + std::to_string(fileSize) + " bytes");
    }
    if (chunk.size && *chunk.size > fileSize - chunk.offset) {
      std::string what = "(";
      what += std::to_string(*chunk.size) + " bytes at " + std::to_string(chunk.offset);
      return Bad(t, c, what + ") runs past the end of its data of " + std::to_string(fileSize) + " bytes");
    }
    place.end = chunk.size ? chunk.offset + *chunk.size : chunk.offset;
    return place;
  }

  // Merges the chunks' ranges of each file into runs, in file order, bridging short gaps, and
  // gives each run its place in the media data: the data fork's runs first, then each other
  // file's.
  void MergeRuns(FlattenPlan& plan) {
    runs_.assign(fileSizes_.size(), {});
    for (const auto& track : places_) {
      for (const Place& place : track) runs_[place.file].push_back({place.start, place.end, 0});
    }
    uint64_t out = 0;
    for (std::size_t f = 0; f < runs_.size(); ++f) {
      auto& list = runs_[f];
      std::sort(list.begin(), list.end(),
                [](const PlacedRun& a, const PlacedRun& b) { return a.start < b.start; });
      std::vector<PlacedRun> merged;
      for (const PlacedRun& run : list) {
        if (!merged.empty() && (run.start <= merged.back().end ||
                                run.start - merged.back().end < limits_.bridgeGapsUnder)) {
          merged.back().end = std::max(merged.back().end, run.end);
        } else {
          merged.push_back(run);
        }
      }
      for (PlacedRun& run : merged) {
        run.outPosition = out;
        out += run.end - run.start;
        if (run.end > run.start) plan.runs.push_back({f, run.start, run.end - run.start});
      }
      list = std::move(merged);
    }
    plan.mediaBytes = out;
  }

  // Where the chunk starts in the media data.
  uint64_t NewOffset(const Place& place) const {
    const auto& list = runs_[place.file];
    auto after = std::upper_bound(list.begin(), list.end(), place.start,
                                  [](uint64_t start, const PlacedRun& run) { return start < run.start; });
    const PlacedRun& run = *(after - 1);  // the run that holds the chunk: one starts at or before it
    return run.outPosition + (place.start - run.start);
  }

  // Widening a table to 'co64' makes the movie atom larger and so moves every offset up, which
  // may push another table past the limit: widens, largest offsets first, until no narrow table
  // passes. `around` counts the bytes before the media other than the movie atom. Returns where
  // the media start.
  uint64_t SettleWidths(std::vector<bool>& wide, uint64_t around) const {
    uint64_t moovSize = BuildMovie(wide, 0).SerializedSize();
    std::vector<std::pair<uint64_t, std::size_t>> narrow;  // (largest offset, track)
    for (std::size_t t = 0; t < places_.size(); ++t) {
      if (wide[t] || places_[t].empty()) continue;
      uint64_t largest = 0;
      for (const Place& place : places_[t]) largest = std::max(largest, NewOffset(place));
      narrow.emplace_back(largest, t);
    }
    std::sort(narrow.rbegin(), narrow.rend());
    for (const auto& [largest, t] : narrow) {
      if (around + moovSize + largest <= limits_.narrowOffset) break;
      wide[t] = true;
      moovSize += (kWideOffset - kNarrowOffset) * places_[t].size();
    }
    return around + moovSize;
  }

  // The movie atom as written: chunk offsets remapped, data references made self references.
  Atom BuildMovie(const std::vector<bool>& wide, uint64_t mediaStart) const {
    Atom moov = movie_.moov;
    std::size_t t = 0;
    for (Atom& trak : moov.children) {
      if (trak.type != FourCC("trak")) continue;
      if (Atom* dinf = TrackDataInfo(trak)) MakeSelfReferences(*dinf);
      Atom* stbl = TrackSampleTable(trak);
      if (stbl && movie_.tracks[t].table.hasChunkOffsets) {
        Atom* table = stbl->Find(FourCC("stco"));
        if (!table) table = stbl->Find(FourCC("co64"));
        std::vector<uint64_t> offsets;
        for (const Place& place : places_[t]) offsets.push_back(mediaStart + NewOffset(place));
        table->type = wide[t] ? FourCC("co64") : FourCC("stco");
        table->body = OffsetTableBody(offsets, wide[t]);
      }
      ++t;
    }
    return moov;
  }

  const ParsedMovie& movie_;
  const std::vector<uint64_t>& fileSizes_;
  const TrackSources& sources_;
  const LayoutLimits limits_;
  const PlaceOnDisk& placeOnDisk_;
  std::vector<std::vector<Place>> places_;      // per track, per chunk
  std::vector<std::vector<PlacedRun>> runs_;    // per file, in file order
};

}  // namespace

Result<FlattenPlan> PlanFlatten(const ParsedMovie& movie, const std::vector<uint64_t>& fileSizes,
                                const TrackSources& sources, const LayoutLimits& limits,
                                const PlaceOnDisk& placeOnDisk) {
  return Planner(movie, fileSizes, sources, limits, placeOnDisk).Plan();
}

std::string TemporaryOutputPath(const std::string& outputPath) {
  return platform::TemporaryNameBeside(outputPath, kFlattenPartialSuffix);
}

namespace {

// The media files a movie's chunks use, opened: the data fork first, then each other file that a
// used data reference names, once each.
struct OpenMedia {
  std::vector<File> files;
  std::vector<uint64_t> sizes;
  TrackSources sources;
};

class MediaResolver {
 public:
  MediaResolver(const ParsedMovie& movie, const MediaSource& media) : movie_(movie), media_(media) {}

  Result<OpenMedia> Resolve() {
    MOVIE_TRY(Add(media_.dataForkPath, media_.dataForkRanges, media_.dataForkBase));
    for (std::size_t t = 0; t < movie_.tracks.size(); ++t) {
      const Track& track = movie_.tracks[t];
      out_.sources.emplace_back(track.dataRefs.size(), kNoFile);
      for (const Chunk& chunk : track.table.chunks) {
        if (track.dataRefs.empty()) break;
        std::size_t& source = out_.sources[t][chunk.dataRef - 1];
        if (source != kNoFile) continue;
        auto file = FileFor(track.dataRefs[chunk.dataRef - 1], t, chunk.dataRef);
        MOVIE_TRY(file);
        source = *file;
      }
    }
    return std::move(out_);
  }

 private:
  Result<std::size_t> FileFor(const DataRef& ref, std::size_t t, uint16_t index) {
    const std::string where = movie_.name + ": track " + std::to_string(t + 1) +
                              ": data reference " + std::to_string(index);
    switch (ref.kind) {
      case DataRef::Kind::kSelf: return std::size_t{0};
      case DataRef::Kind::kUnusable: return Fail(couldNotResolveDataRef, where + ": " + ref.problem);
      case DataRef::Kind::kExternal: break;
    }
    const Error missing = Fail(couldNotResolveDataRef, where + ": media file \"" + ref.fileName +
                                                           "\" is not in the movie's folder");
    if (media_.findExternal) {
      auto found = media_.findExternal(ref.fileName);
      if (!found) return missing;
      return Add(found->path, found->ranges, found->base);
    }
    const std::string path = FindInDirectory(media_.movieDirectory, ref.fileName);
    if (path.empty()) return missing;
    return Add(path, std::nullopt);
  }

  // Opens the file (or the ranges of it) unless it is open already; its index.
  Result<std::size_t> Add(const std::string& path,
                          const std::optional<std::vector<FileRange>>& ranges,
                          const File* base = nullptr) {
    const std::string key = ranges && !ranges->empty()
                                ? path + "@" + std::to_string(ranges->front().offset)
                                : path;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      if (paths_[i] == key) return i;
    }
    auto file = !ranges ? File::Open(path, File::Mode::kRead)
                : base != nullptr ? File::OpenRanges(*base, *ranges)
                                  : File::OpenRanges(path, *ranges);
    MOVIE_TRY(file);
    auto size = file->Size();
    MOVIE_TRY(size);
    paths_.push_back(key);
    out_.files.push_back(std::move(file).value());
    out_.sizes.push_back(*size);
    return paths_.size() - 1;
  }

  const ParsedMovie& movie_;
  const MediaSource& media_;
  std::vector<std::string> paths_;
  OpenMedia out_;
};

// The output under its temporary name. Unless committed, the destructor closes and removes it,
// so that a failed run leaves nothing behind and an older output as it was.
class TemporaryOutput {
 public:
  TemporaryOutput(std::string finalPath, bool replace)
      : pending_(std::move(finalPath)), replace_(replace) {}

  // Creates the temporary file exclusively, never through a link planted at its name; a name
  // left over by an interrupted run is passed by for a numbered one.
  Status Create() {
    auto created = pending_.Create(TemporaryOutputPath(pending_.target()));
    if (created.ok()) return Ok();
    // The temporary name is ours; the user knows the output's name and its folder.
    const std::string folder = DirectoryName(pending_.target());
    return Fail(created.error().code, BaseName(pending_.target()) + ": cannot be written in " +
                                          (folder.empty() ? "the current folder" : folder) +
                                          " (" + created.error().reason + ")");
  }
  File& file() { return pending_.file(); }

  // Reports a failure about the file being written by the output's name, which the user knows;
  // one about another file stays as it is.
  Error AsOutput(Error error) const {
    const std::string written = BaseName(pending_.path());
    if (error.file != pending_.path() || error.reason.rfind(written, 0) != 0) return error;
    error.reason = BaseName(pending_.target()) + error.reason.substr(written.size());
    error.file = pending_.target();
    return error;
  }

  // Checks the length written and that the file reads back as a movie, makes it durable,
  // closes it and moves it onto the output name. The rename is durable once the folder is
  // synced (SyncFolder, below): only then may the caller remove anything.
  Status PutInPlace(uint64_t expectedSize) {
    const std::string& output = pending_.target();
    auto written = file().Tell();
    MOVIE_TRY(written);
    if (*written != expectedSize) {
      return Fail(ioErr, BaseName(output) + ": wrote " + std::to_string(*written) +
                             " bytes where " + std::to_string(expectedSize) + " were planned");
    }
    MOVIE_TRY(ReadsBack(expectedSize));
    if (auto finished = pending_.Finish(); !finished.ok()) return AsOutput(finished.error());
    return pending_.PutInPlace(replace_);
  }
  const std::string& target() const { return pending_.target(); }

 private:
  // Reads the written file back as a player starts on it: its movie atom parses, and every
  // chunk of every track lies inside the file.
  Status ReadsBack(uint64_t size) {
    const std::string name = BaseName(pending_.target());
    const auto refused = [&](const std::string& why) {
      return Fail(invalidMovie, name + ": the flattened movie does not read back as a movie (" +
                                    why + "); nothing is replaced or removed");
    };
    auto atom = ReadDataForkMovieAtom(file());
    if (!atom && atom.error().code == ioErr) return AsOutput(atom.error());
    if (!atom) return refused(atom.error().reason);
    if (!*atom) return refused("it holds no movie atom");
    auto movie = ParseMovieAtom(**atom, name);
    if (!movie) return refused(movie.error().reason);
    for (std::size_t t = 0; t < movie->tracks.size(); ++t) {
      for (const Chunk& chunk : movie->tracks[t].table.chunks) {
        const uint64_t length = chunk.size.value_or(0);
        if (chunk.offset > size || length > size - chunk.offset)
          return refused("a chunk of track " + std::to_string(t + 1) + " lies outside the file");
      }
    }
    return Ok();
  }

  PendingFile pending_;
  bool replace_ = true;
};

// Copies the runs, in order: inside the kernel where the system can, else through one buffer.
Status CopyRuns(const FlattenPlan& plan, std::vector<File>& files, File& out,
                const ProgressFn& progress) {
  uint64_t done = 0;
  const auto advanced = [&](uint64_t n) {
    done += n;
    if (progress) progress(done, plan.mediaBytes);
  };
  if (progress) progress(0, plan.mediaBytes);
  const auto block = static_cast<std::size_t>(std::min<uint64_t>(kCopyBufferSize, plan.mediaBytes));
  for (const CopyRun& run : plan.runs)
    MOVIE_TRY(files[run.file].CopyTo(run.start, run.length, out, block, advanced));
  return Ok();
}

// The reason an output's rename is not known to be durable.
Error FolderNotDurable(const std::string& output, const platform::IoStatus& folder) {
  return Fail(ioErr, BaseName(output) + ": its folder could not be made durable (" +
                         platform::Describe(folder) + ")");
}

// Writes the flattened movie under its temporary name, its write-back started; its size.
Result<uint64_t> WriteOutput(const ParsedMovie& movie, const MediaSource& media,
                             TemporaryOutput& output, const ProgressFn& progress) {
  auto opened = MediaResolver(movie, media).Resolve();
  MOVIE_TRY(opened);
  // The media keep their place within a block of the file they are read from, an image or an
  // archive included, so that a file system that shares blocks can clone them.
  const PlaceOnDisk onDisk = [&files = opened->files](std::size_t file, uint64_t offset) {
    return files[file].OnDisk(offset);
  };
  auto plan = PlanFlatten(movie, opened->sizes, opened->sources, {}, onDisk);
  MOVIE_TRY(plan);
  MOVIE_TRY(output.Create());
  if (auto head = output.file().WriteAll(plan->head); !head.ok())
    return output.AsOutput(head.error());
  // A failed write is the output's; a failed read is the media file's, named as it is.
  if (auto copied = CopyRuns(*plan, opened->files, output.file(), progress); !copied.ok())
    return output.AsOutput(copied.error());
  // The media files are closed before the rename, so that the output may replace one of them.
  for (File& file : opened->files) MOVIE_TRY(file.Close());
  return plan->head.size() + plan->mediaBytes;
}

}  // namespace

Status FlattenMovieTo(const ParsedMovie& movie, const MediaSource& media,
                      const std::string& outputPath, const ProgressFn& progress, bool replace) {
  OutputBatch batch;
  MOVIE_TRY(batch.Add(movie, media, outputPath, progress, replace));
  return batch.Commit().front();
}

struct OutputBatch::Held {
  Held(const std::string& outputPath, bool replace) : output(outputPath, replace) {}
  TemporaryOutput output;
  uint64_t size = 0;
};

OutputBatch::OutputBatch() = default;
// Outputs never committed are removed with their temporary files.
OutputBatch::~OutputBatch() = default;

Status OutputBatch::Add(const ParsedMovie& movie, const MediaSource& media,
                        const std::string& outputPath, const ProgressFn& progress, bool replace) {
  auto held = std::make_unique<Held>(outputPath, replace);
  auto size = WriteOutput(movie, media, held->output, progress);
  MOVIE_TRY(size);
  held->size = *size;
  bytes_ += *size;
  held_.push_back(std::move(held));
  return Ok();
}

bool OutputBatch::Full() const { return held_.size() >= kMaxOutputs || bytes_ >= kMaxBytes; }

std::size_t OutputBatch::size() const { return held_.size(); }

std::vector<Status> OutputBatch::Commit() {
  std::vector<Status> outcomes;
  for (const auto& held : held_) outcomes.push_back(held->output.PutInPlace(held->size));
  // Each folder once, for every output put in place in it.
  std::vector<std::string> synced;
  for (std::size_t i = 0; i < held_.size(); ++i) {
    if (!outcomes[i].ok()) continue;
    const std::string folder = DirectoryName(held_[i]->output.target());
    if (std::find(synced.begin(), synced.end(), folder) != synced.end()) continue;
    synced.push_back(folder);
    const platform::IoStatus made = platform::CurrentDisk().SyncFolder(folder);
    if (made.ok()) continue;
    for (std::size_t j = i; j < held_.size(); ++j) {
      const std::string& output = held_[j]->output.target();
      if (outcomes[j].ok() && DirectoryName(output) == folder)
        outcomes[j] = FolderNotDurable(output, made);
    }
  }
  // An output in place ends what a stopped run of it left under its temporary names.
  for (std::size_t i = 0; i < held_.size(); ++i) {
    if (outcomes[i].ok())
      platform::RemoveNumbered(platform::CurrentDisk(),
                               TemporaryOutputPath(held_[i]->output.target()));
  }
  held_.clear();
  bytes_ = 0;
  return outcomes;
}

}  // namespace movie
