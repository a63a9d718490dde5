// Flattening: only the referenced byte ranges, merged and in file order, every chunk offset
// remapped, 'stco' widened to 'co64' past the 32-bit limit (tested with a lowered limit), data
// references made self references, external media found or reported missing, and a failed run
// that leaves an older output as it was and no temporary file.
#include "flatten.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "../platform/temp_tree.h"
#include "fault_disk.h"
#include "file.h"
#include "movie_atom_builder.h"
#include "result_codes.h"
#include "temp_tree.h"

namespace {

using platform_test::Step;

using namespace movie_atoms;
using testing::HasSubstr;
namespace fs = std::filesystem;

Bytes Pattern(std::size_t n, uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
  return out;
}

using testing_tree::ReadFile;
using testing_tree::WriteFile;

const movie::ParsedMovie& Parsed(const std::optional<movie::ParsedMovie>& model) { return *model; }

// A flattened file taken apart: its movie, and the bytes of every chunk of every track.
struct Output {
  Bytes file;
  std::optional<movie::ParsedMovie> movie;
  uint64_t moovSize = 0;

  const movie::ParsedMovie& parsed() const { return *movie; }
  Bytes ChunkBytes(std::size_t track, std::size_t chunk, uint64_t size) const {
    const uint64_t offset = parsed().tracks.at(track).table.chunks.at(chunk).offset;
    if (offset + size > file.size()) return {};
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                 file.begin() + static_cast<std::ptrdiff_t>(offset + size));
  }
};

Output TakeApart(const Bytes& file) {
  Output out;
  out.file = file;
  if (file.size() < 28) return out;
  out.moovSize = movie::LoadU32BE(file.data() + 20);
  auto model = movie::ParseMovieAtom(std::span<const uint8_t>(file).subspan(20), "out.mov");
  EXPECT_TRUE(model.ok()) << model.error().reason;
  if (model.ok()) out.movie = std::move(model).value();
  return out;
}

class FlattenTest : public testing::Test {
 protected:
  void SetUp() override {
    // A folder of this run's own: other runs of these tests may work beside it.
    dir_ = tree_.Root();
    // A Macintosh data fork: a zero-size 'mdat' header, then the media.
    dataFork_ = Cat({Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'}, Pattern(1000, 3)});
    WriteFile(dir_ / "clip.bak", dataFork_);
  }

  std::optional<movie::ParsedMovie> Parse(const std::vector<TrackSpec>& tracks) {
    auto model = movie::ParseMovieAtom(MovieOf(tracks), "clip.qtr");
    EXPECT_TRUE(model.ok()) << model.error().reason;
    if (!model.ok()) return std::nullopt;
    return std::move(model).value();
  }

  movie::Status Flatten(const movie::ParsedMovie& model, const movie::ProgressFn& progress = {}) {
    return movie::FlattenMovieTo(model, {(dir_ / "clip.bak").string(), dir_.string()},
                                 (dir_ / "clip.mov").string(), progress);
  }

  Bytes Source(uint64_t offset, uint64_t size) const {
    return Bytes(dataFork_.begin() + static_cast<std::ptrdiff_t>(offset),
                 dataFork_.begin() + static_cast<std::ptrdiff_t>(offset + size));
  }

  testing_tree::TempTree tree_;
  fs::path dir_;
  Bytes dataFork_;
};

// Every data reference of every track in the data fork (file 0).
movie::TrackSources InDataFork(const movie::ParsedMovie& movie) {
  movie::TrackSources sources;
  for (const auto& track : movie.tracks) sources.emplace_back(track.dataRefs.size(), 0);
  return sources;
}

TrackSpec Video(std::vector<uint32_t> sizes, std::vector<uint64_t> offsets) {
  TrackSpec t;
  t.sizes = std::move(sizes);
  t.offsets = std::move(offsets);
  return t;
}

TrackSpec Sound(std::vector<uint64_t> offsets, uint32_t framesPerChunk, const Bytes& description) {
  TrackSpec t;
  t.sound = true;
  t.constantSize = 1;
  t.descriptions = {description};
  t.toChunk = {{1, framesPerChunk, 1}};
  t.offsets = std::move(offsets);
  return t;
}

TEST_F(FlattenTest, CopiesOnlyTheReferencedRangesAndRemapsEveryChunk) {
  // Video chunks out of file order; 16-bit mono sound of 25 frames (50 bytes) a chunk, the first
  // right after a video chunk, so that the two merge into one run. The gaps between the others
  // are too long to be bridged.
  constexpr uint64_t kFar = 100000;
  static_assert(kFar - 550 >= movie::LayoutLimits{}.bridgeGapsUnder);
  dataFork_ = Cat({Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'}, Pattern(3 * kFar + 100, 3)});
  WriteFile(dir_ / "clip.bak", dataFork_);
  const TrackSpec video = Video({10, 20, 30}, {8, 2 * kFar, kFar});
  const TrackSpec sound = Sound({18, 3 * kFar}, 25, SoundDescription("twos", 0, 1, 16));
  auto model = Parse({video, sound});
  ASSERT_TRUE(model);
  auto status = Flatten(*model);
  ASSERT_TRUE(status.ok()) << status.error().reason;

  const Output out = TakeApart(ReadFile(dir_ / "clip.mov"));
  ASSERT_TRUE(out.movie);
  const Bytes ftyp = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ',
                      0x20, 0x05, 0x03, 0x00, 'q', 't', ' ', ' '};
  EXPECT_EQ(Bytes(out.file.begin(), out.file.begin() + 20), ftyp);
  const uint64_t media = 60 + 30 + 20 + 50;  // [8,68), and 30, 20 and 50 bytes far apart
  const uint64_t mdat = 20 + out.moovSize;
  EXPECT_EQ(out.file.size(), mdat + 8 + media);
  EXPECT_EQ(movie::LoadU32BE(out.file.data() + mdat), 8 + media);
  EXPECT_EQ(movie::LoadU32BE(out.file.data() + mdat + 4), movie::FourCC("mdat"));
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(out.ChunkBytes(0, c, video.sizes[c]), Source(video.offsets[c], video.sizes[c])) << c;
  }
  for (std::size_t c = 0; c < 2; ++c) EXPECT_EQ(out.ChunkBytes(1, c, 50), Source(sound.offsets[c], 50)) << c;
  // In file order: the chunk at kFar comes before the one at 2 kFar.
  EXPECT_LT(out.parsed().tracks[0].table.chunks[2].offset, out.parsed().tracks[0].table.chunks[1].offset);
  // Atoms no one changed are as they were.
  const auto& before = Parsed(model).moov;
  EXPECT_EQ(out.parsed().moov.Find(movie::FourCC("udta"))->children.size(), 0u);
  EXPECT_EQ(out.parsed().moov.Find(movie::FourCC("udta"))->body, before.Find(movie::FourCC("udta"))->body);
  EXPECT_EQ(out.parsed().moov.Find(movie::FourCC("mvhd"))->body, before.Find(movie::FourCC("mvhd"))->body);
  EXPECT_FALSE(fs::exists(movie::TemporaryOutputPath((dir_ / "clip.mov").string())));
}

TEST_F(FlattenTest, ChunksOfUnknownSizeRunToTheNextChunkOfAnyTrackOrTheEnd) {
  // 30 frames of ima4 are not a whole packet: the chunks' sizes cannot be known.
  const Bytes ima4 = SoundDescription("ima4", 0, 1, 16);
  auto model = Parse({Sound({200, 900}, 30, ima4), Video({10}, {260})});
  ASSERT_TRUE(model);
  movie::LayoutLimits unbridged;  // so that the run of each chunk shows
  unbridged.bridgeGapsUnder = 0;
  auto plan = movie::PlanFlatten(Parsed(model), {dataFork_.size()}, InDataFork(Parsed(model)),
                                 unbridged);
  ASSERT_TRUE(plan.ok()) << plan.error().reason;
  ASSERT_EQ(plan->runs.size(), 2u);
  EXPECT_EQ(plan->runs[0].start, 200u);
  EXPECT_EQ(plan->runs[0].length, 70u);  // [200, 260) and the video chunk [260, 270)
  EXPECT_EQ(plan->runs[1].start, 900u);
  EXPECT_EQ(plan->runs[1].length, dataFork_.size() - 900);
  EXPECT_EQ(plan->mediaBytes, 70 + dataFork_.size() - 900);
}

TEST_F(FlattenTest, OffsetTablesWidenWhereOffsetsPassTheLimitUntilTheLayoutSettles) {
  auto model = Parse({Video({10}, {8}), Video({10}, {500})});
  ASSERT_TRUE(model);
  const std::vector<uint64_t> sizes = {dataFork_.size()};
  const movie::TrackSources sources = InDataFork(Parsed(model));
  movie::LayoutLimits unbridged;  // the two chunks one after the other in the output
  unbridged.bridgeGapsUnder = 0;
  auto narrow = movie::PlanFlatten(Parsed(model), sizes, sources, unbridged);
  ASSERT_TRUE(narrow.ok());
  const uint64_t start = narrow->head.size();  // where the media begin with both tables narrow

  struct Case {
    uint64_t limit;
    bool firstWide, secondWide;
  } cases[] = {
      {start + 10, false, false},  // both offsets (start, start + 10) fit
      {start + 5, false, true},    // the second passes; widening it moves the first to start + 4
      {start + 2, true, true},     // ... which then passes too
  };
  for (const Case& c : cases) {
    movie::LayoutLimits limits = unbridged;
    limits.narrowOffset = c.limit;
    auto plan = movie::PlanFlatten(Parsed(model), sizes, sources, limits);
    ASSERT_TRUE(plan.ok()) << plan.error().reason;
    const Output out = TakeApart(plan->head);
    ASSERT_TRUE(out.movie);
    const auto& tracks = out.parsed().tracks;
    EXPECT_EQ(tracks[0].table.wideOffsets, c.firstWide) << c.limit - start;
    EXPECT_EQ(tracks[1].table.wideOffsets, c.secondWide) << c.limit - start;
    const uint64_t media = plan->head.size();
    EXPECT_EQ(media, start + 4 * (c.firstWide + c.secondWide));
    EXPECT_EQ(tracks[0].table.chunks[0].offset, media);
    EXPECT_EQ(tracks[1].table.chunks[0].offset, media + 10);
  }

  movie::LayoutLimits small = unbridged;
  small.narrowAtom = 20;  // media of 20 bytes no longer fit a 32-bit 'mdat' size
  auto large = movie::PlanFlatten(Parsed(model), sizes, sources, small);
  ASSERT_TRUE(large.ok());
  Bytes header = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
  PutU64(header, 16 + 20);
  EXPECT_EQ(Bytes(large->head.end() - 16, large->head.end()), header);
  EXPECT_EQ(TakeApart(large->head).parsed().tracks[0].table.chunks[0].offset, large->head.size());
}

TEST_F(FlattenTest, LargeMediaStartAtTheirSourcePlaceWithin64KiBAfterAFreeAtom) {
  // Media starting at several places within 64 KiB, and past it; the threshold lowered so that
  // small media count as large.
  for (const uint64_t first : {8u, 12u, 500u, 4095u, 4096u + 12, 65535u, 70000u}) {
    auto model = Parse({Video({10}, {first}), Video({20}, {first + 10})});
    ASSERT_TRUE(model);
    movie::LayoutLimits limits;
    limits.alignMediaFrom = 1;
    auto plan = movie::PlanFlatten(Parsed(model), {1 << 20}, InDataFork(Parsed(model)), limits);
    ASSERT_TRUE(plan.ok()) << plan.error().reason;
    const Bytes& head = plan->head;
    EXPECT_EQ(head.size() % 65536, first % 65536) << first;
    const Output out = TakeApart(head);
    ASSERT_TRUE(out.movie);
    EXPECT_EQ(out.parsed().tracks[0].table.chunks[0].offset, head.size()) << first;
    EXPECT_EQ(out.parsed().tracks[1].table.chunks[0].offset, head.size() + 10) << first;
    // ftyp, moov, then a 'free' atom that fills the gap up to the 'mdat' header.
    const std::size_t freeAt = 20 + out.moovSize;
    ASSERT_GE(head.size(), freeAt + 16);
    EXPECT_EQ(movie::LoadU32BE(head.data() + freeAt + 4), movie::FourCC("free")) << first;
    EXPECT_EQ(freeAt + movie::LoadU32BE(head.data() + freeAt), head.size() - 8) << first;
    EXPECT_EQ(movie::LoadU32BE(head.data() + head.size() - 4), movie::FourCC("mdat"));
  }
  // Below the threshold nothing is added: the 'mdat' header follows the movie atom.
  auto model = Parse({Video({10}, {12})});
  ASSERT_TRUE(model);
  auto plan = movie::PlanFlatten(Parsed(model), {8192}, InDataFork(Parsed(model)));
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->head.size(), 20 + TakeApart(plan->head).moovSize + 8);
}

TEST_F(FlattenTest, MediaKeepTheirPlaceWithinABlockOfTheFileOnDiskTheyAreReadFrom) {
  // Media of a size between the two thresholds keep their place within a block; large ones
  // within 64 KiB, which holds every block up to it. The place is the one in the file on disk:
  // a data fork read in place lies 128 bytes into a MacBinary file, or anywhere in an image.
  struct Case {
    uint64_t first;    // the media's start in the media file
    uint64_t origin;   // where the media file starts in the file on disk
    uint64_t blocksFrom, largeFrom;
    uint64_t unit;     // expected: the output's media start agrees with the source within it
  } cases[] = {
      {8, 0, 1, 1u << 30, 4096},          {8, 128, 1, 1u << 30, 4096},
      {4095, 128, 1, 1u << 30, 4096},     {12, 3 * 4096 + 5, 1, 1u << 30, 4096},
      {8, 128, 1, 1, 65536},              {70000, 128, 1, 1, 65536},
      {8, 1536 * 1024 + 512, 1, 1, 65536}, {12, 128, 1u << 30, 1u << 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("media at " + std::to_string(c.first) + " of a file at " +
                 std::to_string(c.origin) + " on disk");
    auto model = Parse({Video({10}, {c.first}), Video({20}, {c.first + 10})});
    ASSERT_TRUE(model);
    movie::LayoutLimits limits;
    limits.alignBlocksFrom = c.blocksFrom;
    limits.alignMediaFrom = c.largeFrom;
    const movie::PlaceOnDisk onDisk = [&](std::size_t file, uint64_t offset) {
      EXPECT_EQ(file, 0u);
      return c.origin + offset;
    };
    auto plan = movie::PlanFlatten(Parsed(model), {1 << 20}, InDataFork(Parsed(model)), limits,
                                   onDisk);
    ASSERT_TRUE(plan.ok()) << plan.error().reason;
    const Bytes& head = plan->head;
    if (c.unit == 0) {
      EXPECT_EQ(head.size(), 20 + TakeApart(head).moovSize + 8);
      continue;
    }
    EXPECT_EQ(head.size() % c.unit, (c.origin + c.first) % c.unit);
    // The padding is a 'free' atom no larger than a unit and a header.
    const Output out = TakeApart(head);
    ASSERT_TRUE(out.movie);
    EXPECT_EQ(out.parsed().tracks[0].table.chunks[0].offset, head.size());
    const std::size_t freeAt = 20 + out.moovSize;
    if (head.size() != freeAt + 8) {
      EXPECT_EQ(movie::LoadU32BE(head.data() + freeAt + 4), movie::FourCC("free"));
      EXPECT_LT(movie::LoadU32BE(head.data() + freeAt), c.unit + 8);
    }
  }
}

TEST_F(FlattenTest, LaterRunsKeepTheirPlaceWithinABlockByStartingEarlierInTheirGap) {
  // Runs of the data fork far apart and one of another file, each of which the output puts at
  // its own place within a block, from the bytes before it in its file; one too near the start
  // of its file for that stays where it falls. Every chunk still maps to its own bytes.
  constexpr uint64_t kBlock = 4096;
  struct Case {
    uint64_t second, other;
    bool otherInPlace;
  } cases[] = {
      {200005, 12345, true}, {100000, 70001, true}, {8 + 10 + 64 * 1024, 9000, true},
      {200005, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("runs at 8, " + std::to_string(c.second) + " and " + std::to_string(c.other) +
                 " of the other file");
    TrackSpec track = Video({10, 20, 30}, {8, c.second, c.other});
    track.descriptions = {Description("rle ", 1, {}), Description("rle ", 2, {})};
    track.toChunk = {{1, 1, 1}, {2, 1, 1}, {3, 1, 2}};
    track.dataRefs = {SelfRef(), AliasRef("Other.mov")};
    auto model = Parse({track});
    ASSERT_TRUE(model);
    const std::vector<Bytes> files = {Pattern(300000, 1), Pattern(100000, 2)};
    movie::LayoutLimits limits;
    limits.alignBlocksFrom = 1;
    auto plan = movie::PlanFlatten(Parsed(model), {files[0].size(), files[1].size()}, {{0, 1}},
                                   limits);
    ASSERT_TRUE(plan.ok()) << plan.error().reason;
    // The output as the copy makes it: the head, then each run.
    Bytes output = plan->head;
    for (const movie::CopyRun& run : plan->runs) {
      const auto& file = files[run.file];
      output.insert(output.end(), file.begin() + static_cast<std::ptrdiff_t>(run.start),
                    file.begin() + static_cast<std::ptrdiff_t>(run.start + run.length));
    }
    const Output out = TakeApart(output);
    ASSERT_TRUE(out.movie);
    const auto& chunks = out.parsed().tracks[0].table.chunks;
    const std::size_t inFile[] = {0, 0, 1};
    for (std::size_t i = 0; i < 3; ++i) {
      const uint64_t source = track.offsets[i];
      const Bytes& file = files[inFile[i]];
      EXPECT_EQ(out.ChunkBytes(0, i, track.sizes[i]),
                Bytes(file.begin() + static_cast<std::ptrdiff_t>(source),
                      file.begin() + static_cast<std::ptrdiff_t>(source + track.sizes[i])))
          << i;
      if (i < 2 || c.otherInPlace) {
        EXPECT_EQ(chunks[i].offset % kBlock, source % kBlock) << i;
      }
    }
    // Less than a block more than the chunks and the bridged gaps, per run after the first.
    EXPECT_LT(plan->mediaBytes, 60 + 2 * kBlock);
    if (!c.otherInPlace) {
      EXPECT_EQ(chunks[2].offset, chunks[1].offset + track.sizes[1]);
    }
  }
}

TEST_F(FlattenTest, GapsShorterThanTheBridgeAreCopiedWithTheChunksAroundThem) {
  // Two chunks of the data fork with a gap between them, and one of another file right after
  // the gap's end in its own file: only a gap within one file is ever bridged.
  constexpr uint64_t kBridge = 64u << 10;
  struct Case {
    uint64_t gap;
    uint64_t bridge;
    std::size_t runs;
  } cases[] = {
      {1, kBridge, 1},          {kBridge - 1, kBridge, 1}, {kBridge, kBridge, 2},
      {kBridge + 1, kBridge, 2}, {1, 0, 2},                 {0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("a gap of " + std::to_string(c.gap) + " under a bridge of " +
                 std::to_string(c.bridge));
    TrackSpec track = Video({10, 20, 30}, {8, 18 + c.gap, 18 + c.gap});
    track.descriptions = {Description("rle ", 1, {}), Description("rle ", 2, {})};
    track.toChunk = {{1, 1, 1}, {2, 1, 1}, {3, 1, 2}};
    track.dataRefs = {SelfRef(), AliasRef("Other.mov")};
    auto model = Parse({track});
    ASSERT_TRUE(model);
    movie::LayoutLimits limits;
    limits.bridgeGapsUnder = c.bridge;
    const uint64_t size = 1 << 20;
    auto plan = movie::PlanFlatten(Parsed(model), {size, size}, {{0, 1}}, limits);
    ASSERT_TRUE(plan.ok()) << plan.error().reason;
    ASSERT_EQ(plan->runs.size(), c.runs + 1);
    EXPECT_EQ(plan->runs.back().file, 1u);
    const uint64_t dataFork = c.runs == 1 ? 30 + c.gap : 30;
    EXPECT_EQ(plan->mediaBytes, dataFork + 30);
    // The second chunk lies as far after the first in the output as in the source when the gap
    // is copied, right after it when not.
    const Output out = TakeApart(plan->head);
    ASSERT_TRUE(out.movie);
    const auto& chunks = out.parsed().tracks[0].table.chunks;
    EXPECT_EQ(chunks[0].offset, plan->head.size());
    EXPECT_EQ(chunks[1].offset - chunks[0].offset, c.runs == 1 ? 10 + c.gap : 10);
    EXPECT_EQ(chunks[2].offset, plan->head.size() + dataFork);
  }
}

TEST_F(FlattenTest, ExternalMediaAreCopiedInAndEveryDataReferenceBecomesASelfReference) {
  // The alias names "Sound.DAT"; on a file system that tells case apart, "sound.dat" is found.
  const Bytes external = Pattern(300, 99);
  WriteFile(dir_ / "sound.dat", external);
  TrackSpec track = Video({10, 40}, {8, 200});
  track.descriptions = {Description("rle ", 1, {}), Description("rle ", 2, {})};
  track.toChunk = {{1, 1, 1}, {2, 1, 2}};
  track.dataRefs = {SelfRef("url "), AliasRef("Sound.DAT")};
  auto model = Parse({track});
  ASSERT_TRUE(model);
  auto status = Flatten(*model);
  ASSERT_TRUE(status.ok()) << status.error().reason;

  const Output out = TakeApart(ReadFile(dir_ / "clip.mov"));
  ASSERT_TRUE(out.movie);
  EXPECT_EQ(out.ChunkBytes(0, 0, 10), Source(8, 10));
  EXPECT_EQ(out.ChunkBytes(0, 1, 40), Bytes(external.begin() + 200, external.begin() + 240));
  const auto& refs = out.parsed().tracks[0].dataRefs;
  ASSERT_EQ(refs.size(), 2u);
  for (const auto& ref : refs) EXPECT_EQ(ref.kind, movie::DataRef::Kind::kSelf);
  Bytes expectedDref = FullBody(0, Bytes{0, 0, 0, 2});
  Put(expectedDref, Cat({SelfRef(), SelfRef()}));
  const movie::Atom* dinf = out.parsed().moov.Find(movie::FourCC("trak"))->Find(movie::FourCC("mdia"))
                                ->Find(movie::FourCC("minf"))->Find(movie::FourCC("dinf"));
  EXPECT_EQ(dinf->Find(movie::FourCC("dref"))->body, expectedDref);
}

TEST_F(FlattenTest, AFailedRunLeavesTheOlderOutputAndNoTemporaryFile) {
  TrackSpec missing = Video({10}, {8});
  missing.descriptions = {Description("rle ", 2, {})};
  missing.dataRefs = {SelfRef(), AliasRef("Gone.mov")};
  TrackSpec unusable = missing;
  unusable.dataRefs = {SelfRef(), Atom("rsrc", FullBody(0, Bytes(20, 1)))};
  struct Case {
    const char* what;
    TrackSpec track;
    OSErr code;
    const char* reason;
  } cases[] = {
      {"external media missing", missing, couldNotResolveDataRef,
       "clip.qtr: track 1: data reference 2: media file \"Gone.mov\" is not in the movie's folder"},
      {"reference that cannot be followed", unusable, couldNotResolveDataRef, "'rsrc' reference"},
      {"chunk outside the data", Video({10}, {1008}), invalidSampleTable,
       "clip.qtr: track 1: chunk 1 starts at byte 1008, outside its data of 1008 bytes"},
      {"chunk past the end", Video({10, 40}, {8, 1000}), invalidSampleTable,
       "chunk 2 (40 bytes at 1000) runs past the end of its data"},
  };
  const Bytes older = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    WriteFile(dir_ / "clip.mov", older);
    auto model = Parse({c.track});
    ASSERT_TRUE(model) << c.what;
    auto status = Flatten(*model);
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.error().code, c.code) << c.what;
    EXPECT_THAT(status.error().reason, HasSubstr(c.reason)) << c.what;
    EXPECT_EQ(ReadFile(dir_ / "clip.mov"), older) << c.what;
    EXPECT_FALSE(fs::exists(movie::TemporaryOutputPath((dir_ / "clip.mov").string()))) << c.what;
  }
}

TEST_F(FlattenTest, AFailureAfterWritingRemovesTheTemporaryFile) {
  // The output name is taken by a folder: everything is written, then the rename is refused.
  fs::create_directory(dir_ / "clip.mov");
  auto model = Parse({Video({10}, {8})});
  ASSERT_TRUE(model);
  auto status = Flatten(*model);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ioErr);
  EXPECT_TRUE(fs::is_directory(dir_ / "clip.mov"));
  EXPECT_FALSE(fs::exists(movie::TemporaryOutputPath((dir_ / "clip.mov").string())));
}

// A disk that loses the write of the header: the file has its length but is no movie, and is
// never put in place of the older output.
TEST_F(FlattenTest, AnOutputThatDoesNotReadBackAsAMovieIsNeverPutInPlace) {
  WriteFile(dir_ / "clip.mov", Bytes{'o', 'l', 'd'});
  auto model = Parse({Video({10, 20}, {8, 100})});
  ASSERT_TRUE(model);
  platform_test::FaultDisk disk;
  disk.LoseWriteAt(1);
  auto status = Flatten(*model);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, invalidMovie);
  EXPECT_THAT(status.error().reason,
              HasSubstr("clip.mov: the flattened movie does not read back as a movie"));
  EXPECT_EQ(ReadFile(dir_ / "clip.mov"), (Bytes{'o', 'l', 'd'}));
  EXPECT_FALSE(fs::exists(movie::TemporaryOutputPath((dir_ / "clip.mov").string())));
}

TEST_F(FlattenTest, AnOutputInAMissingFolderIsReportedByItsOwnName) {
  auto model = Parse({Video({10}, {8})});
  ASSERT_TRUE(model);
  const fs::path missing = dir_ / "no such folder";
  auto status = movie::FlattenMovieTo(*model, {(dir_ / "clip.bak").string(), dir_.string()},
                                      (missing / "clip.mov").string(), {});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ioErr);
  EXPECT_EQ(status.error().reason.rfind("clip.mov: cannot be written in " + missing.string(), 0), 0u)
      << status.error().reason;
  EXPECT_FALSE(fs::exists(missing));
}

// An interrupted run's temporary file makes the new one take a numbered name; a failure
// writing it is still the output's, by the name the user knows, and the old one is left alone.
TEST_F(FlattenTest, AFailedWriteUnderANumberedTemporaryNameIsTheOutputs) {
  auto model = Parse({Video({10, 20}, {8, 100})});
  ASSERT_TRUE(model);
  const fs::path leftover = movie::TemporaryOutputPath((dir_ / "clip.mov").string());
  WriteFile(leftover, Bytes{'l', 'e', 'f', 't'});
  for (const Step step : {Step::kWrite, Step::kSync}) {
    SCOPED_TRACE(static_cast<int>(step));
    platform_test::FaultDisk disk;
    disk.FailAt(step, 1, platform::Errc::kNoSpace);
    auto status = Flatten(*model);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().reason, "clip.mov: write failed: the disk is full");
    EXPECT_EQ(status.error().file, (dir_ / "clip.mov").string());
    EXPECT_EQ(ReadFile(leftover), (Bytes{'l', 'e', 'f', 't'}));
  }
}

// A run stopped before its rename leaves its temporary file; the next output put in place by that
// name removes every such file of its own (numbered ones too), and nothing else: not a link at
// one of those names nor what it leads to, not a folder, not another output's.
TEST_F(FlattenTest, AnOutputInPlaceRemovesWhatStoppedRunsLeftUnderItsTemporaryNames) {
  auto model = Parse({Video({10, 20}, {8, 100})});
  ASSERT_TRUE(model);
  const std::string base = movie::TemporaryOutputPath((dir_ / "clip.mov").string());
  const fs::path other = movie::TemporaryOutputPath((dir_ / "other.mov").string());
  const Bytes left = {'l', 'e', 'f', 't'};
  for (const std::string& name : {base, base + "-3", base + "-100"}) WriteFile(name, left);
  WriteFile(other, left);
  WriteFile(dir_ / "victim", left);
  fs::create_directory(base + "-4");
  std::error_code linked;
  fs::create_symlink(dir_ / "victim", base + "-5", linked);
  {
    platform_test::FaultDisk disk;  // a failed run leaves them all
    disk.FailAt(Step::kRename, 1, platform::Errc::kOther);
    ASSERT_FALSE(Flatten(*model).ok());
    EXPECT_TRUE(fs::exists(base));
  }
  auto status = Flatten(*model);
  ASSERT_TRUE(status.ok()) << status.error().reason;
  EXPECT_TRUE(TakeApart(ReadFile(dir_ / "clip.mov")).movie);
  for (const std::string& name : {base, base + "-2", base + "-3", base + "-100"})
    EXPECT_FALSE(fs::exists(name)) << name;
  EXPECT_EQ(ReadFile(other), left);
  EXPECT_EQ(ReadFile(dir_ / "victim"), left);
  EXPECT_TRUE(fs::is_directory(base + "-4"));
  if (!linked) {
    EXPECT_TRUE(fs::is_symlink(base + "-5"));
  }
}

TEST_F(FlattenTest, LargeMediaAreCopiedWholeWithProgress) {
  // More than two buffers' worth, replacing an older output.
  dataFork_ = Cat({Bytes(8, 0), Pattern(2 * movie::kCopyBufferSize + 1234, 5)});
  WriteFile(dir_ / "clip.bak", dataFork_);
  WriteFile(dir_ / "clip.mov", Bytes{'o', 'l', 'd'});
  const uint64_t size = dataFork_.size() - 8;
  auto model = Parse({Video({static_cast<uint32_t>(size)}, {8})});
  ASSERT_TRUE(model);
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  auto status = Flatten(*model, [&](uint64_t done, uint64_t total) { calls.emplace_back(done, total); });
  ASSERT_TRUE(status.ok()) << status.error().reason;
  const Output out = TakeApart(ReadFile(dir_ / "clip.mov"));
  ASSERT_TRUE(out.movie);
  EXPECT_EQ(out.ChunkBytes(0, 0, size), Source(8, size));
  // Progress starts at nothing, only grows, and ends at the whole; the steps are the copy
  // buffer's, or the kernel's where it copies between the files itself.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), (std::pair<uint64_t, uint64_t>{0, size}));
  EXPECT_EQ(calls.back(), (std::pair<uint64_t, uint64_t>{size, size}));
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_GT(calls[i].first, calls[i - 1].first);
    EXPECT_EQ(calls[i].second, size);
  }
}

// The sweeps run with the kernel's copy, as on Windows with every byte through the buffer, and
// on a file system that shares blocks, where the whole blocks of media are cloned.
enum class CopyPath { kKernel, kBuffer, kClone };

class FlattenSweep : public FlattenTest, public testing::WithParamInterface<CopyPath> {
 protected:
  void Prepare(platform_test::FaultDisk& disk) const {
    if (GetParam() == CopyPath::kBuffer) disk.RefuseKernelCopy();
    if (GetParam() == CopyPath::kClone) disk.ShareBlocks(4096);
  }
  // Two runs far apart, so that the copy takes more than one call of each kind; over a MiB of
  // media, so that they keep their place within a block and the first run is cloned where
  // blocks are shared.
  std::optional<movie::ParsedMovie> TwoRuns() {
    dataFork_ = Cat({Bytes(8, 0), Pattern(1200000, 9)});
    WriteFile(dir_ / "clip.bak", dataFork_);
    return Parse({Video({600000, 500000}, {8, 700000})});
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    return names;
  }
};

INSTANTIATE_TEST_SUITE_P(Copies, FlattenSweep,
                         testing::Values(CopyPath::kKernel, CopyPath::kBuffer, CopyPath::kClone),
                         [](const testing::TestParamInfo<CopyPath>& info) {
                           switch (info.param) {
                             case CopyPath::kKernel: return "InTheKernel";
                             case CopyPath::kBuffer: return "ThroughTheBuffer";
                             case CopyPath::kClone: return "SharingBlocks";
                           }
                           return "";
                         });

TEST_P(FlattenSweep, AFailureAtAnyStepLeavesTheOlderOutputAndNothingElse) {
  auto model = TwoRuns();
  ASSERT_TRUE(model);
  const Bytes older = {'o', 'l', 'd'};
  int steps[static_cast<int>(Step::kCount)] = {};
  {
    platform_test::FaultDisk counting;
    Prepare(counting);
    ASSERT_TRUE(Flatten(*model).ok());
    for (int s = 0; s < static_cast<int>(Step::kCount); ++s) steps[s] = counting.Count(Step(s));
  }
  ASSERT_GE(steps[static_cast<int>(Step::kWriteBack)], 2);
  if (GetParam() == CopyPath::kClone) {
    ASSERT_GE(steps[static_cast<int>(Step::kClone)], 1);
  }
  for (int s = 0; s < static_cast<int>(Step::kCount); ++s) {
    // The folder's sync comes after the rename: the new output is in place then (and a failure
    // there is reported, so that nothing of the source goes).
    if (Step(s) == Step::kSyncFolder) continue;
    for (int n = 1; n <= steps[s]; ++n) {
      SCOPED_TRACE("step " + std::to_string(s) + " call " + std::to_string(n));
      WriteFile(dir_ / "clip.mov", older);
      {
        platform_test::FaultDisk disk;
        Prepare(disk);
        // A failed read is the media file's, named as it is, or the output's where it is read
        // back; any other failure the output's.
        const bool read = Step(s) == Step::kRead;
        disk.FailAt(Step(s), n, read ? platform::Errc::kOther : platform::Errc::kNoSpace);
        auto status = Flatten(*model);
        ASSERT_FALSE(status.ok());
        const std::string& reason = status.error().reason;
        EXPECT_TRUE(reason.rfind("clip.mov: ", 0) == 0 || (read && reason.rfind("clip.bak: ", 0) == 0))
            << reason;
      }
      EXPECT_EQ(ReadFile(dir_ / "clip.mov"), older);
      EXPECT_EQ(ReadFile(dir_ / "clip.bak"), dataFork_);
      EXPECT_EQ(Names().size(), 2u);
    }
  }
}

TEST_P(FlattenSweep, AKillAtAnyStepLeavesTheOlderOutputOrTheWholeNewOne) {
  auto model = TwoRuns();
  ASSERT_TRUE(model);
  const Bytes older = {'o', 'l', 'd'};
  int steps[static_cast<int>(Step::kCount)] = {};
  Bytes flattened;
  {
    platform_test::FaultDisk counting;
    Prepare(counting);
    ASSERT_TRUE(Flatten(*model).ok());
    for (int s = 0; s < static_cast<int>(Step::kCount); ++s) steps[s] = counting.Count(Step(s));
    flattened = ReadFile(dir_ / "clip.mov");
    EXPECT_EQ(counting.misplacedClones(), 0);
  }
  if (GetParam() == CopyPath::kClone) {
    // Cloned or copied, the same bytes.
    platform_test::FaultDisk copying;
    copying.RefuseKernelCopy();
    copying.RefuseClones();
    ASSERT_TRUE(Flatten(*model).ok());
    EXPECT_EQ(ReadFile(dir_ / "clip.mov"), flattened);
    EXPECT_GE(steps[static_cast<int>(Step::kClone)], 1);
  }
  for (int s = 0; s < static_cast<int>(Step::kCount); ++s) {
    for (int n = 1; n <= steps[s]; ++n) {
      SCOPED_TRACE("step " + std::to_string(s) + " call " + std::to_string(n));
      WriteFile(dir_ / "clip.mov", older);
      {
        platform_test::FaultDisk disk;
        Prepare(disk);
        disk.StopAt(Step(s), n);
        (void)Flatten(*model);
      }
      const Bytes output = ReadFile(dir_ / "clip.mov");
      EXPECT_TRUE(output == older || output == flattened);
      EXPECT_EQ(ReadFile(dir_ / "clip.bak"), dataFork_);
      for (const std::string& name : Names())
        EXPECT_TRUE(name == "clip.mov" || name == "clip.bak" ||
                    name.find(".kestrune-partial") != std::string::npos) << name;
      for (const std::string& name : Names())
        if (name.find(".kestrune-partial") != std::string::npos) fs::remove(dir_ / name);
    }
  }
}

// Three outputs in two folders, held in a batch and committed together.
class FlattenBatchTest : public FlattenTest {
 protected:
  void SetUp() override {
    FlattenTest::SetUp();
    fs::create_directory(dir_ / "a");
    fs::create_directory(dir_ / "b");
    model_ = Parse({Video({10, 20}, {8, 100})});
    ASSERT_TRUE(model_);
    ASSERT_TRUE(Flatten(*model_).ok());
    flattened_ = ReadFile(dir_ / "clip.mov");
    fs::remove(dir_ / "clip.mov");
  }
  const std::vector<fs::path>& Outputs() const {
    static const std::vector<fs::path> outputs = {"a/one.mov", "a/two.mov", "b/three.mov"};
    return outputs;
  }
  // Adds every output, then commits: the outcomes, or none when an add failed.
  std::vector<movie::Status> AddAndCommit() {
    movie::OutputBatch batch;
    for (const fs::path& output : Outputs()) {
      if (!batch.Add(*model_, {(dir_ / "clip.bak").string(), dir_.string()},
                     (dir_ / output).string(), {}).ok())
        return {};
    }
    return batch.Commit();
  }
  void Empty() const {
    for (const char* folder : {"a", "b"}) {
      fs::remove_all(dir_ / folder);
      fs::create_directory(dir_ / folder);
    }
  }
  // The files of the folder below dir_ that are not ours.
  std::vector<std::string> Files(const char* folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / folder)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".kestrune-partial") == std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::optional<movie::ParsedMovie> model_;
  Bytes flattened_;
};

TEST_F(FlattenBatchTest, OutputsTakeTheirNamesAtTheCommitEachSyncedAndEachFolderSyncedOnce) {
  platform_test::FaultDisk disk;
  movie::OutputBatch batch;
  for (const fs::path& output : Outputs()) {
    ASSERT_TRUE(batch.Add(*model_, {(dir_ / "clip.bak").string(), dir_.string()},
                          (dir_ / output).string(), {}).ok());
  }
  EXPECT_EQ(batch.size(), 3u);
  EXPECT_TRUE(Files("a").empty());
  EXPECT_EQ(disk.Count(Step::kSync), 0);
  const std::vector<movie::Status> outcomes = batch.Commit();
  ASSERT_EQ(outcomes.size(), 3u);
  for (const movie::Status& outcome : outcomes) EXPECT_TRUE(outcome.ok()) << outcome.error().reason;
  for (const fs::path& output : Outputs()) EXPECT_EQ(ReadFile(dir_ / output), flattened_) << output;
  EXPECT_EQ(disk.Count(Step::kSync), 3);
  EXPECT_EQ(disk.Count(Step::kRename), 3);
  EXPECT_EQ(disk.Count(Step::kSyncFolder), 2);
  EXPECT_EQ(batch.size(), 0u);
  // Nothing of ours is left beside them.
  for (const char* folder : {"a", "b"})
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / folder), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(Files(folder).size()));
}

TEST_F(FlattenBatchTest, AFailedSyncOrFolderSyncFailsOnlyTheOutputsItConcerns) {
  {
    platform_test::FaultDisk disk;
    disk.FailAt(Step::kSync, 2, platform::Errc::kOther);
    const std::vector<movie::Status> outcomes = AddAndCommit();
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[0].ok());
    ASSERT_FALSE(outcomes[1].ok());
    EXPECT_EQ(outcomes[1].error().reason.rfind("two.mov: ", 0), 0u) << outcomes[1].error().reason;
    EXPECT_TRUE(outcomes[2].ok());
  }
  EXPECT_EQ(Files("a"), std::vector<std::string>{"one.mov"});
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "a"), fs::directory_iterator()), 1);
  EXPECT_EQ(ReadFile(dir_ / "b/three.mov"), flattened_);
  Empty();
  {
    // The first folder's sync fails: both of its outputs are reported, the other folder's not.
    platform_test::FaultDisk disk;
    disk.FailAt(Step::kSyncFolder, 1, platform::Errc::kOther);
    const std::vector<movie::Status> outcomes = AddAndCommit();
    ASSERT_EQ(outcomes.size(), 3u);
    for (int i : {0, 1}) {
      ASSERT_FALSE(outcomes[i].ok());
      EXPECT_THAT(outcomes[i].error().reason, HasSubstr("its folder could not be made durable"));
    }
    EXPECT_TRUE(outcomes[2].ok());
  }
}

// A kill at any step: every output is absent or whole at its name, and none has its name
// before it was synced (a kill at the nth sync finds fewer than n in place).
TEST_F(FlattenBatchTest, AKillAtAnyStepLeavesEachOutputAbsentOrWhole) {
  int steps[static_cast<int>(Step::kCount)] = {};
  {
    platform_test::FaultDisk counting;
    ASSERT_EQ(AddAndCommit().size(), 3u);
    for (int s = 0; s < static_cast<int>(Step::kCount); ++s) steps[s] = counting.Count(Step(s));
  }
  for (int s = 0; s < static_cast<int>(Step::kCount); ++s) {
    for (int n = 1; n <= steps[s]; ++n) {
      SCOPED_TRACE("step " + std::to_string(s) + " call " + std::to_string(n));
      Empty();
      {
        platform_test::FaultDisk disk;
        disk.StopAt(Step(s), n);
        (void)AddAndCommit();
      }
      int placed = 0;
      for (const fs::path& output : Outputs()) {
        if (!fs::exists(dir_ / output)) continue;
        ++placed;
        EXPECT_EQ(ReadFile(dir_ / output), flattened_) << output;
      }
      if (Step(s) == Step::kSync) {
        EXPECT_LT(placed, n);
      }
      EXPECT_EQ(ReadFile(dir_ / "clip.bak"), dataFork_);
    }
  }
}

// The top-level atom of the given type in a flat movie file, found by walking the file's atoms.
Bytes TopLevelAtom(const Bytes& file, uint32_t type) {
  std::size_t pos = 0;
  while (file.size() - pos >= 8) {
    uint64_t size = movie::LoadU32BE(file.data() + pos);
    if (size == 0) size = file.size() - pos;
    if (size < 8 || size > file.size() - pos) break;
    if (movie::LoadU32BE(file.data() + pos + 4) == type) {
      return Bytes(file.begin() + static_cast<std::ptrdiff_t>(pos),
                   file.begin() + static_cast<std::ptrdiff_t>(pos + size));
    }
    pos += static_cast<std::size_t>(size);
  }
  return {};
}

TEST_F(FlattenTest, AMovieQuickTimeFlattenedKeepsEveryChunk) {
  const char* samples = std::getenv("KESTRUNE_SAMPLES");
  const char* source = std::getenv("KESTRUNE_SOURCE_DIR");
  const fs::path folder = samples && *samples ? fs::path(samples)
                                              : fs::path(source ? source : ".") / ".." / "shared" / "samples";
  const fs::path sample = folder / "Demo House.mov";
  if (!fs::exists(sample)) GTEST_SKIP() << "the sample movies are not here (they are not ours to commit)";
  const Bytes file = ReadFile(sample);
  const Bytes moov = TopLevelAtom(file, movie::FourCC("moov"));
  ASSERT_FALSE(moov.empty());
  auto model = movie::ParseMovieAtom(moov, "Demo House.mov");
  ASSERT_TRUE(model.ok()) << model.error().reason;
  auto status = movie::FlattenMovieTo(*model, {sample.string(), sample.parent_path().string()},
                                      (dir_ / "house.mov").string(), {});
  ASSERT_TRUE(status.ok()) << status.error().reason;
  const Output out = TakeApart(ReadFile(dir_ / "house.mov"));
  ASSERT_TRUE(out.movie);
  const auto& before = model->tracks;
  const auto& after = out.parsed().tracks;
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t t = 0; t < before.size(); ++t) {
    ASSERT_EQ(after[t].table.chunks.size(), before[t].table.chunks.size());
    for (std::size_t c = 0; c < before[t].table.chunks.size(); ++c) {
      const auto& chunk = before[t].table.chunks[c];
      ASSERT_TRUE(chunk.size) << "chunk " << c;
      const auto at = file.begin() + static_cast<std::ptrdiff_t>(chunk.offset);
      EXPECT_EQ(out.ChunkBytes(t, c, *chunk.size), Bytes(at, at + static_cast<std::ptrdiff_t>(*chunk.size)));
    }
  }
}

}  // namespace
