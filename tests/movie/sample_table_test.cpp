// Chunk ranges from the sample tables: sizes from 'stsz' tables and constant sizes, the sound
// conventions (frames counted with a sample size of 1, sizes from the sound description), sizes
// that cannot be known, and damaged tables.
#include "sample_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "movie_atom_builder.h"
#include "result_codes.h"
#include "parsed_movie.h"

namespace {

using namespace movie_atoms;
using testing::HasSubstr;

// Builds small movies from TrackSpec values, runs them through ParseMovieAtom and checks the
// offset, size and data reference of their chunks, or the error for a damaged table. A size the
// tables cannot tell is an empty optional, not an error; Known wraps a number so that both kinds
// fit in one list of expected sizes. ChunksOf and Sizes lead from a track to that list, while
// SoundBytes is also tested directly on sample descriptions.
std::optional<uint64_t> Known(uint64_t bytes) { return bytes; }

TEST(SoundBytes, ComeFromTheSoundDescription) {
  Bytes v2 = Description("lpcm", 1, Bytes(56, 0));
  movie::StoreU16BE(v2.data() + 16, 2);
  movie::StoreU32BE(v2.data() + 64, 6);  // constant bytes per packet
  movie::StoreU32BE(v2.data() + 68, 1);  // constant frames per packet
  // Copied once the version and packet fields are set, so the two differ only in the bytes per
  // packet; 0 there leaves the total unknown.
  Bytes v2Variable = v2;
  movie::StoreU32BE(v2Variable.data() + 64, 0);
  // 640 stereo frames of ima4 are 10 packets of 34 bytes for each channel, 680 in all; 600 mono
  // frames of MAC3, at 2 bytes per 6 frames, are 200. The ulaw row says 16 bits yet takes 1 byte a
  // sample, so 50 stereo frames are 100. In version 1 the description's own packet numbers count:
  // 128 / 64 * 68 = 136. Frames that do not fill whole packets, such as 65, give no size instead
  // of a rounded one.
  struct Case {
    const char* what;
    Bytes description;
    uint64_t frames;
    std::optional<uint64_t> bytes;
  } cases[] = {
      {"twos 16-bit stereo", SoundDescription("twos", 0, 2, 16), 100, Known(400)},
      {"raw 8-bit mono", SoundDescription("raw ", 0, 1, 8), 77, Known(77)},
      {"sowt 24-bit in24", SoundDescription("in24", 0, 2, 24), 10, Known(60)},
      {"ima4 stereo: 34 bytes per 64 frames per channel", SoundDescription("ima4", 0, 2, 16), 640, Known(680)},
      {"ima4 part of a packet", SoundDescription("ima4", 0, 1, 16), 65, std::nullopt},
      {"MAC3 mono", SoundDescription("MAC3", 0, 1, 8), 600, Known(200)},
      {"MAC6 stereo", SoundDescription("MAC6", 0, 2, 8), 600, Known(200)},
      {"ulaw stereo", SoundDescription("ulaw", 0, 2, 16), 50, Known(100)},
      {"unknown compressed format", SoundDescription("QDMC", 0, 2, 16), 50, std::nullopt},
      {"no channels", SoundDescription("twos", 0, 0, 16), 50, std::nullopt},
      {"v1 ima4 stereo", SoundDescription("ima4", 1, 2, 16, 64, 68), 128, Known(136)},
      {"v1 twos stereo", SoundDescription("twos", 1, 2, 16, 1, 4), 10, Known(40)},
      {"v1 part of a packet", SoundDescription("ima4", 1, 2, 16, 64, 68), 100, std::nullopt},
      {"v2 constant packets", v2, 10, Known(60)},
      {"v2 variable packets", v2Variable, 10, std::nullopt},
      {"v1 description cut short", Description("ima4", 1, Bytes{0, 1}), 64, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(movie::SoundBytes(c.description, c.frames), c.bytes) << c.what;
}

// The chunks of the single track of a movie made of `track`.
movie::SampleTable ChunksOf(const TrackSpec& track) {
  auto model = movie::ParseMovieAtom(MovieOf({track}), "clip.qtr");
  EXPECT_TRUE(model.ok()) << model.error().reason;
  if (!model.ok()) return {};
  return model->tracks.at(0).table;
}

std::vector<std::optional<uint64_t>> Sizes(const movie::SampleTable& table) {
  std::vector<std::optional<uint64_t>> sizes;
  for (const movie::Chunk& c : table.chunks) sizes.push_back(c.size);
  return sizes;
}

TEST(SampleTable, ChunkSizesFollowTheSampleToChunkRuns) {
  TrackSpec video;
  video.toChunk = {{1, 2, 1}, {3, 1, 1}};  // chunks 1-2 hold two samples, 3-4 one
  video.sizes = {1, 2, 3, 4, 5, 6};
  video.offsets = {1000, 2000, 3000, 4000};
  const auto table = ChunksOf(video);
  // Samples are used up in order: 1 + 2, 3 + 4, then 5 and 6 alone. The last run holds to the
  // final chunk, so chunk 4 needs no entry.
  EXPECT_THAT(Sizes(table), testing::ElementsAre(Known(3), Known(7), Known(5), Known(6)));
  EXPECT_EQ(table.chunks[2].offset, 3000u);
  EXPECT_FALSE(table.wideOffsets);

  video.constantSize = 9;
  video.wide = true;
  // 2^32 is the first offset that 32 bits cannot hold. With two chunks left, the run starting at
  // chunk 3 covers nothing and is still accepted.
  video.offsets = {0x100000000ull, 5};
  const auto constant = ChunksOf(video);
  EXPECT_THAT(Sizes(constant), testing::ElementsAre(Known(18), Known(18)));
  EXPECT_EQ(constant.chunks[0].offset, 0x100000000ull);
  EXPECT_TRUE(constant.wideOffsets);
}

TEST(SampleTable, SoundFramesOfSizeOneTakeTheirBytesFromTheDescription) {
  TrackSpec sound;
  sound.sound = true;
  sound.constantSize = 1;
  sound.descriptions = {SoundDescription("ima4", 0, 2, 16), SoundDescription("twos", 1, 1, 16, 1, 2)};
  // The third number picks a description, counted from 1: chunk 2 is twos, and chunk 3 returns to
  // ima4, where 30 frames do not fill a 64-frame packet.
  sound.toChunk = {{1, 128, 1}, {2, 100, 2}, {3, 30, 1}};
  sound.offsets = {0, 500, 900};
  // ima4 stereo: 2 packets of 68 bytes; twos v1 mono: 2 bytes a frame; 30 ima4 frames: unknown.
  EXPECT_THAT(Sizes(ChunksOf(sound)), testing::ElementsAre(Known(136), Known(200), std::nullopt));

  // The same table in a video track counts bytes.
  sound.sound = false;
  EXPECT_THAT(Sizes(ChunksOf(sound)), testing::ElementsAre(Known(128), Known(100), Known(30)));
}

TEST(SampleTable, SizesTheTablesDoNotTellAreLeftOpen) {
  TrackSpec track;
  track.toChunk = {{1, 2, 1}};
  track.sizes = {4, 4, 4};  // the table ends inside the second chunk
  track.offsets = {10, 20};
  // Chunk 2 needs samples 3 and 4, but only sample 3 has a size, so it stays open instead of
  // getting the partial sum 4, and the movie still parses.
  EXPECT_THAT(Sizes(ChunksOf(track)), testing::ElementsAre(Known(8), std::nullopt));
}

TEST(SampleTable, ChunksTakeTheDataReferenceOfTheirDescription) {
  TrackSpec track;
  track.descriptions = {Description("rle ", 1, {}), Description("rle ", 2, {})};
  track.dataRefs = {SelfRef(), AliasRef("media")};
  // Chunk 3 has no run of its own and stays in the one from chunk 2, so it shares data reference
  // 2.
  track.toChunk = {{1, 1, 1}, {2, 1, 2}};
  track.sizes = {1, 1, 1};
  track.offsets = {0, 1, 2};
  const auto table = ChunksOf(track);
  EXPECT_EQ(table.chunks[0].dataRef, 1);
  EXPECT_EQ(table.chunks[1].dataRef, 2);
  EXPECT_EQ(table.chunks[2].dataRef, 2);
}

TEST(SampleTable, DamagedTablesAreRefusedWithAReason) {
  TrackSpec good;
  good.sizes = {1, 1};
  good.offsets = {0, 1};
  auto with = [&](auto change) {
    TrackSpec t = good;
    change(t);
    return MovieOf({t});
  };
  Bytes countTooLarge = MovieOf({good});
  const Bytes stco = {'s', 't', 'c', 'o'};
  // After the type 'stco' come 4 bytes of version and flags, which puts the count 8 bytes past the
  // start of the match.
  const std::size_t stcoCount =
      std::search(countTooLarge.begin(), countTooLarge.end(), stco.begin(), stco.end()) -
      countTooLarge.begin() + 8;
  ASSERT_EQ(movie::LoadU32BE(countTooLarge.data() + stcoCount), 2u);
  // At 4 bytes an offset, 0x40000000 entries take 2^32 bytes, which wraps to 0 in 32 bits and
  // would then seem to fit.
  movie::StoreU32BE(countTooLarge.data() + stcoCount, 0x40000000);
  Bytes badRef = with([](TrackSpec& t) { t.descriptions = {Description("rle ", 3, {})}; });
  // Two runs that both start at chunk 1 count as out of order, so the starts must rise strictly.
  struct Case {
    const char* what;
    Bytes movie;
    OSErr code;
    const char* reason;
  } cases[] = {
      {"description out of range", with([](TrackSpec& t) { t.toChunk = {{1, 1, 2}}; }),
       invalidSampleTable, "clip.qtr: track 1: sample-to-chunk table refers to sample description 2 of 1"},
      {"not from chunk 1", with([](TrackSpec& t) { t.toChunk = {{2, 1, 1}}; }), invalidSampleTable,
       "does not start at chunk 1"},
      {"out of order", with([](TrackSpec& t) { t.toChunk = {{1, 1, 1}, {1, 2, 1}}; }),
       invalidSampleTable, "not in chunk order"},
      {"no sample-to-chunk entries", with([](TrackSpec& t) { t.toChunk = {}; }), invalidSampleTable,
       "sample-to-chunk table is missing, empty or cut short"},
      {"offset count past its atom", countTooLarge, invalidSampleTable, "chunk offset table is cut short"},
      {"data reference out of range", badRef, invalidDataRef, "refers to data reference 3 of 1"},
  };
  for (const Case& c : cases) {
    auto model = movie::ParseMovieAtom(c.movie, "clip.qtr");
    ASSERT_FALSE(model.ok()) << c.what;
    EXPECT_EQ(model.error().code, c.code) << c.what;
    EXPECT_THAT(model.error().reason, HasSubstr(c.reason)) << c.what;
  }
}

}  // namespace
