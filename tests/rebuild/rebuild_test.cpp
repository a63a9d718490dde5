// The rebuild of a movie from its data fork alone: the codec walkers, the scan, the depth and
// raw layout judges, the movie atom built from a scan, and what a sibling lends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <array>
#include <string>

#include "file.h"
#include "result_codes.h"
#include "parsed_movie.h"
#include "hint.h"
#include "judge.h"
#include "moov_builder.h"
#include "orphan.h"
#include "plan.h"
#include "scan.h"
#include "sibling.h"
#include "walker.h"
#include "rebuild_fixtures.h"
#include "sample_table.h"
#include "temp_path.h"

namespace {

using namespace rebuild_test;
namespace rb = movie::rebuild;
using movie::FourCC;

// One pixel group of 8-bit 'rle ', four pixels of entry 0xCF. Of the readings at 8, 4 and 2 bits,
// only the one at 8 is a single flat colour: as nibbles the same bytes alternate C and F.
const Bytes kGroup8 = {0xCF, 0xCF, 0xCF, 0xCF};
const rb::SoundFormat kIma{FourCC("ima4"), 1, 16, 22050};

// The bytes of a 1-bit picture: stripes that move from line to line.
uint8_t kOneBitPixels(uint32_t line, int byte) {
  return static_cast<uint8_t>((0xF0 >> (line % 4)) ^ (byte * 0x11));
}

// A whole frame with the facts its walker must report. A fact the frame cannot tell is 0: the
// block codecs tell a count of blocks and no size, raw frames tell neither.
struct WalkerCase {
  const char* name;
  // A factory and not a walker, because a walker learns from the frames it accepts; each test
  // starts from one that has seen none.
  std::function<std::unique_ptr<movie::Walker>()> make;
  Bytes frame;
  // For 'rle ' the width is counted in bytes of the line, not pixels: three groups of 4 bytes give
  // 12, ten 24-bit pixels give 30, and two 1-bit groups of 2 bytes give 4. For 'cvid' it is in
  // pixels, read from the frame.
  uint32_t width, height, blocks;
};

std::vector<WalkerCase> GoodFrames() {
  return {
      {"rle-8-bit", [] { return movie::MakeRleWalker(4, 0); }, RleFrame(2, 5, kGroup8, 3), 12, 7, 0},
      {"rle-24-bit", [] { return movie::MakeRleWalker(3, 0); }, RleFrame(0, 4, {1, 2, 3}, 10), 30, 4, 0},
      {"rle-1-bit", [] { return movie::MakeRleWalker(movie::kOneBitUnit, 0); },
       RleOneBitFrame(1, 3, 2, true, kOneBitPixels), 4, 4, 0},
      {"cvid", movie::MakeCinepakWalker, CinepakFrame(64, 48), 64, 48, 0},
      {"smc", [] { return movie::MakeSmcWalker(192); }, SmcFrame(192), 0, 0, 192},
      {"smc-learning", [] { return movie::MakeSmcWalker(0); }, SmcFrame(40), 0, 0, 40},
      {"rpza", [] { return movie::MakeRpzaWalker(192); }, RpzaFrame(192), 0, 0, 192},
      {"raw", [] { return rb::MakeRawWalker(30); }, Bytes(30, 7), 0, 0, 0},
  };
}

TEST(RebuildWalkers, EachCodecTakesItsFrameWholeAndSaysWhatItTells) {
  for (const WalkerCase& c : GoodFrames()) {
    SCOPED_TRACE(c.name);
    auto walker = c.make();
    Bytes withMore = c.frame;
    // The nine extra bytes show that the length comes from the frame and not from the end of the
    // input: a walker that swallowed or rejected them would fail here.
    Append(withMore, Bytes(9, 0xEE));  // what follows does not belong to the frame
    // The second argument says whether the bytes come straight after an accepted frame. With false
    // the walker is at its strictest, so these frames must be convincing on their own.
    auto facts = walker->TryFrame(withMore, false);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->length, c.frame.size());
    EXPECT_EQ(facts->width, c.width);
    EXPECT_EQ(facts->height, c.height);
    EXPECT_EQ(facts->blocks, c.blocks);
  }
}

TEST(RebuildWalkers, EveryPrefixOfAFrameIsRefused) {
  for (const WalkerCase& c : GoodFrames()) {
    SCOPED_TRACE(c.name);
    auto walker = c.make();
    // The loop starts at 0, so an empty span is tried as well, and stops one byte short of the
    // whole frame.
    for (std::size_t n = 0; n < c.frame.size(); ++n) {
      // Passing true gives the prefix the most lenient reading, so a refusal can only come from
      // the missing bytes and not from the stricter rule for frames that stand alone.
      EXPECT_FALSE(walker->TryFrame(std::span<const uint8_t>(c.frame.data(), n), true)) << n;
    }
  }
}

// A frame with one defect, named after it.
Bytes Damaged(Bytes frame, std::size_t at, std::initializer_list<uint8_t> bytes, int grow = 0) {
  // Overwrites in place, with no bounds check: `at` plus the number of bytes must stay within the
  // frame. The frame was taken by value, so the caller's good frame is left as it was for the next
  // case.
  std::copy(bytes.begin(), bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(at));
  // Growing adds zeros at the end and shrinking drops bytes there. The length field in the first
  // four bytes is not touched; a case whose stated length should agree with the new size wraps the
  // result in Sized, so that only the intended defect is left.
  if (grow > 0) frame.resize(frame.size() + static_cast<std::size_t>(grow), 0);
  if (grow < 0) frame.resize(frame.size() - static_cast<std::size_t>(-grow));
  return frame;
}

TEST(RebuildWalkers, DamagedFramesAreRefused) {
  // Offsets used below: the header word is at 4, the first line at 6, the line count at 10, and
  // the first line's skip, code and group at 14, 15 and 16. Each line takes 7 bytes, so three
  // lines and the closing 0 end at byte 36.
  const Bytes rle = RleFrame(0, 3, kGroup8, 2);
  // The width is at 4, the strip count at 8, the strip's id at 10 and its size at 12, and the id
  // of its first chunk at 22.
  const Bytes cvid = CinepakFrame(32, 32);
  // Twenty blocks take two opcodes, 0x6F for 16 and 0x63 for 4, at bytes 4 and 6. Turning the
  // first into 0x62 leaves 3 + 4 = 7 blocks, too few for the picture.
  const Bytes smc = SmcFrame(20);
  // One opcode at byte 4, 0xB3, covers all 20 blocks (0xA0 plus 19). 0xB5 in its place would cover
  // 22, two more than the picture has.
  const Bytes rpza = RpzaFrame(20);
  struct Case {
    const char* defect;
    std::function<std::unique_ptr<movie::Walker>()> make;
    Bytes frame;
  };
  const auto rle4 = [] { return movie::MakeRleWalker(4, 0); };
  // The block walkers are told the 20 blocks that the undamaged frames cover, so the count is
  // wrong only in the cases that change an opcode.
  const auto smc20 = [] { return movie::MakeSmcWalker(20); };
  const auto rpza20 = [] { return movie::MakeRpzaWalker(20); };
  const Case cases[] = {
      {"rle-length-one-past-the-lines", rle4, Sized(Damaged(rle, 0, {}, 1), 0x40)},
      {"rle-length-short-of-the-lines", rle4, Sized(Damaged(rle, 0, {}, -2), 0x40)},
      {"rle-more-lines-than-the-frame-holds", rle4, Damaged(rle, 10, {0, 4})},
      {"rle-skip-of-zero", rle4, Damaged(rle, 14, {0})},
      {"rle-copy-past-the-end", rle4, Damaged(rle, 15, {0x7F})},
      {"rle-unknown-header", rle4, Damaged(rle, 4, {0, 9})},
      {"rle-line-range-past-any-picture", rle4, Damaged(rle, 6, {0x10, 0})},
      {"rle-no-change-frame-closed-by-one", rle4, Damaged(RleNoChangeFrame(), 6, {1})},
      {"rle-no-change-frame-of-eight-bytes", rle4, Sized(Bytes(8, 0))},
      {"cvid-strip-longer-than-the-frame", movie::MakeCinepakWalker, Damaged(cvid, 12, {0, 99})},
      {"cvid-unknown-chunk", movie::MakeCinepakWalker, Damaged(cvid, 22, {0x40})},
      {"cvid-unknown-strip", movie::MakeCinepakWalker, Damaged(cvid, 10, {0x12})},
      {"cvid-no-strips", movie::MakeCinepakWalker, Damaged(cvid, 8, {0, 0})},
      {"cvid-zero-width", movie::MakeCinepakWalker, Damaged(cvid, 4, {0, 0})},
      {"smc-opcode-f0", smc20, Damaged(smc, 4, {0xF0})},
      {"smc-repeat-before-any-block", smc20, Damaged(smc, 4, {0x20})},
      {"smc-fewer-blocks-than-the-picture", smc20, Damaged(smc, 4, {0x62})},
      {"smc-length-past-the-end", smc20, Damaged(smc, 3, {0x20})},
      {"rpza-no-magic", rpza20, Damaged(rpza, 0, {0xE0})},
      {"rpza-opcode-e0", rpza20, Damaged(rpza, 4, {0xE0})},
      {"rpza-more-blocks-than-the-picture", rpza20, Damaged(rpza, 4, {0xB5})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defect);
    // Each case gets a new walker and the lenient reading, so neither an earlier case nor the rule
    // for frames standing alone can be what refuses the frame.
    EXPECT_FALSE(c.make()->TryFrame(c.frame, true));
  }
}

TEST(RebuildWalkers, FramesTooSmallToTellFromOtherDataStandOnlyAfterAFrame) {
  auto rle = movie::MakeRleWalker(4, 0);
  // Six bytes: the length and a header word of 0, with no lines and no closing 0. RleNoChangeFrame
  // is the seven-byte form of the same thing, and both have to be taken.
  Bytes noChange(4);
  Put16(noChange, 0);
  noChange = Sized(noChange, 0x40);
  Bytes wholeFrame = RleFrame(0, 2, kGroup8);  // turned into a frame without a line range
  // Removes the four 16-bit fields of the line range, bytes 6 to 13, so the first line's codes
  // follow the header word directly. The 29-byte frame shrinks to 21.
  wholeFrame.erase(wholeFrame.begin() + 6, wholeFrame.begin() + 14);
  // The header word must be cleared too, since 0x0008 announces a line range that is no longer
  // there. Sized comes last because the length has to be that of the shortened frame.
  movie::StoreU16BE(wholeFrame.data() + 4, 0);
  wholeFrame = Sized(wholeFrame, 0x40);
  // Accept is not called in this loop, so the walker learns no height and the two answers differ
  // only by the flag.
  for (const Bytes& frame : {noChange, wholeFrame, RleNoChangeFrame()}) {
    EXPECT_TRUE(rle->TryFrame(frame, true));
    EXPECT_FALSE(rle->TryFrame(frame, false));
  }
  // Without a line range there is no line count to read; the height of 2 comes from walking the
  // lines up to the closing 0.
  EXPECT_EQ(rle->TryFrame(wholeFrame, true)->height, 2u);
}

TEST(RebuildWalkers, AFrameWithoutALineRangeHasThePicturesLines) {
  auto rle = movie::MakeRleWalker(4, 0);
  // The walker was made with 0 lines, meaning not known yet, so this first frame may have any
  // number of them. It is Accept below, not TryFrame, that fixes the count at 6 for the frames
  // after it.
  auto first = rle->TryFrame(RleWholeFrame(6, kGroup8), true);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->wholePicture);
  rle->Accept(*first);
  // Only the number of lines is held to; a frame whose lines change fewer groups (2 instead of 4)
  // is still one of the same picture.
  EXPECT_TRUE(rle->TryFrame(RleWholeFrame(6, kGroup8, 2), true));
  // Five lines without a line range would be a picture of another height, so the frame is refused
  // even though its own structure is sound.
  EXPECT_FALSE(rle->TryFrame(RleWholeFrame(5, kGroup8), true));
  EXPECT_TRUE(rle->TryFrame(RleFrame(1, 2, kGroup8), true));  // a line range changes some
  // A height given when the walker is made binds from the first frame on, with no Accept needed: 6
  // lines against 7 are refused.
  EXPECT_FALSE(movie::MakeRleWalker(4, 7)->TryFrame(RleWholeFrame(6, kGroup8), true));
}

TEST(RebuildWalkers, ABlockWalkerHoldsLaterFramesToTheFirstFramesBlocks) {
  // The 0 asks the walker to learn the count. After Accept it is 48, and a well-formed frame of 47
  // blocks no longer passes.
  auto smc = movie::MakeSmcWalker(0);
  auto first = smc->TryFrame(SmcFrame(48), true);
  ASSERT_TRUE(first);
  smc->Accept(*first);
  EXPECT_TRUE(smc->TryFrame(SmcFrame(48), true));
  EXPECT_FALSE(smc->TryFrame(SmcFrame(47), true));
}

TEST(RebuildSound, ImaPacketsAreCheckedAndOtherSoundOnlyCounted) {
  // Two packets of 34 bytes, 68 in all. Their headers are 0x1200 and 0x120D: the low seven bits
  // are the step index, here 0 and 13.
  const Bytes good = ImaPackets(2);
  Bytes badIndex = good;
  // The second byte of a packet carries the step index. The ima4 step table ends at 88, so 89 is
  // the smallest value that has to be refused.
  badIndex[1] = 89;
  const rb::SoundFormat stereo{FourCC("ima4"), 2, 16, 22050};
  EXPECT_TRUE(rb::IsSoundBlock(kIma, good));
  EXPECT_FALSE(rb::IsSoundBlock(kIma, badIndex));
  EXPECT_TRUE(rb::IsSoundBlock(stereo, good));
  // A stereo block is one packet per channel, 2 x 34 = 68 bytes, so 67 bytes are not a whole
  // block.
  EXPECT_FALSE(rb::IsSoundBlock(stereo, std::span<const uint8_t>(good.data(), 67)));
  // A packet decodes to 64 samples. The same 68 bytes are two packets in a row for mono, 128
  // frames, but one packet for each channel in stereo, 64 frames.
  EXPECT_EQ(rb::SoundFrames(kIma, 68), 128u);
  EXPECT_EQ(rb::SoundFrames(stereo, 68), 64u);
  const rb::SoundFormat twos{FourCC("twos"), 2, 16, 44100};
  // Two channels of 2 bytes make a block of 4, so 400 bytes hold 100 sample frames.
  EXPECT_EQ(rb::SoundBlockBytes(twos), 4u);
  EXPECT_EQ(rb::SoundFrames(twos, 400), 100u);
  EXPECT_FALSE(rb::IsKnownSound({FourCC("MAC3"), 1, 8, 22050}));
  // A known format code is not enough: 'raw ' sound is known at 8 bits a sample but not at 16.
  EXPECT_FALSE(rb::IsKnownSound({FourCC("raw "), 1, 16, 22050}));
}

// 'rle ' frames with ima4 sound between them, the sound first, as interleaved movies have it.
Bytes InterleavedFork() {
  // The layout other tests count on: sound at 8 (102 bytes), frames at 110 (57) and 167 (29),
  // sound at 196 (68), a frame at 264 (57) and sound at 321 (136), ending at 457. The sound adds
  // up to 306 bytes.
  return Fork({ImaPackets(3), RleFrame(0, 6, kGroup8), RleFrame(1, 2, kGroup8, 2),
               ImaPackets(2), RleFrame(0, 6, kGroup8), ImaPackets(4)});
}

// Whether the frames and sound runs tile the media with nothing left over.
void ExpectTiled(const rb::ScanResult& scan) {
  // Frames and sound runs are kept in two lists, each in its own order. Merged and sorted by
  // offset, they must follow one another without a gap or an overlap, from the start of the media
  // to its end.
  std::vector<rb::Piece> all = scan.frames;
  all.insert(all.end(), scan.soundRuns.begin(), scan.soundRuns.end());
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
  uint64_t at = scan.mediaOffset;
  for (const rb::Piece& p : all) {
    EXPECT_EQ(p.offset, at);
    at += p.length;
  }
  // Catches bytes left over after the last piece, which the loop alone would not notice. It also
  // fails when there are no pieces but the media is not empty.
  EXPECT_EQ(at, scan.mediaOffset + scan.mediaLength);
}

// The scan of a data fork whose frames and sound are expected to account for every byte.
rb::ScanResult ScanWhole(const Bytes& fork, const rb::ScanRequest& request) {
  auto scan = rb::ScanDataFork(fork, request, "clip.mov");
  // EXPECT and an early return stand here because ASSERT only works in functions that return void.
  // After a failure the caller gets an empty result, and its own checks report further failures
  // without reading a missing value.
  EXPECT_TRUE(scan) << scan.error().reason;
  if (!scan) return {};
  EXPECT_TRUE(rb::Refusal(*scan, "clip.mov").ok());
  ExpectTiled(*scan);
  return std::move(scan).value();
}

TEST(RebuildScan, FramesAndSoundAccountForEveryByte) {
  const Bytes fork = InterleavedFork();
  rb::ScanRequest request;
  request.sound = kIma;
  auto scan = rb::ScanDataFork(fork, request, "clip.mov");
  ASSERT_TRUE(scan) << scan.error().reason;
  EXPECT_TRUE(rb::Refusal(*scan, "clip.mov").ok());
  EXPECT_EQ(scan->codec, FourCC("rle "));
  EXPECT_EQ(scan->depth, 8);
  // Four groups of 4 pixels. The middle frame changes only two groups, 8 pixels, so the width has
  // to come from the widest frame; likewise the height of 6 comes from the frames that cover all
  // the lines.
  EXPECT_EQ(scan->width, 16u);
  EXPECT_EQ(scan->height, 6u);
  ASSERT_EQ(scan->frames.size(), 3u);
  ASSERT_EQ(scan->soundRuns.size(), 3u);
  EXPECT_EQ(scan->soundRuns[0].offset, 8u);
  // Three packets of 34 bytes form a single run: packets that touch are joined, so the run ends at
  // byte 110, where the first frame starts.
  EXPECT_EQ(scan->soundRuns[0].length, 3 * 34u);
  EXPECT_EQ(scan->frames[0].offset, 8 + 3 * 34u);
  ExpectTiled(*scan);
}

TEST(RebuildScan, StretchesThatAreNoFramesAreRefusedUnlessTheSoundIsKnown) {
  Bytes fork = InterleavedFork();
  // With no sound format in the request the scan still succeeds, and the stretches between frames
  // are still listed, so the pieces tile the media. It is Refusal that turns the unexplained
  // stretches into an error.
  auto scan = rb::ScanDataFork(fork, {}, "clip.mov");
  ASSERT_TRUE(scan) << scan.error().reason;
  ExpectTiled(*scan);
  auto refusal = rb::Refusal(*scan, "clip.mov");
  ASSERT_FALSE(refusal);
  EXPECT_NE(refusal.error().reason.find("306 bytes in 3 stretches (the first at byte 8)"),
            std::string::npos) << refusal.error().reason;
  EXPECT_NE(refusal.error().reason.find("--sound or --like"), std::string::npos);

  // A step index no packet can have, in the sound the user named: neither frame nor sound.
  fork[8 + 34 + 1] = 0x7F;
  rb::ScanRequest request;
  request.sound = kIma;
  scan = rb::ScanDataFork(fork, request, "clip.mov");
  ASSERT_TRUE(scan) << scan.error().reason;
  refusal = rb::Refusal(*scan, "clip.mov");
  ASSERT_FALSE(refusal);
  EXPECT_NE(refusal.error().reason.find("the bytes at 42 are neither a 'rle ' frame nor ima4 sound"),
            std::string::npos) << refusal.error().reason;
}

// ffmpeg's 'rle ': frames of the whole picture (key frames) and frames that change no line,
// also right after sound; 8-bit sound, whose every byte could start a frame.
TEST(RebuildScan, EveryFrameTheFormatAllowsIsFoundAmongRunsOfSound) {
  // Silence in unsigned 8-bit sound is 0x80. With one channel of one byte a block is a single
  // byte, so neither block size nor packet headers help to find where sound ends and a frame
  // begins.
  const Bytes sound(300, 0x80);
  Bytes loud;
  // A square wave: seven bytes of 128, then seven of 228, and so on, for a run that is not
  // constant.
  for (int i = 0; i < 300; ++i) loud.push_back(static_cast<uint8_t>(128 + 100 * ((i / 7) % 2)));
  // The no-change frame between `loud` and `sound` is the hard one: it follows sound, where
  // TryFrame refuses it when told that no frame comes before. The scan has to find it all the
  // same, or the two runs of 300 bytes around it would merge.
  const Bytes fork = Fork({RleWholeFrame(6, kGroup8), sound, RleWholeFrame(6, kGroup8, 3),
                           RleNoChangeFrame(), loud, RleNoChangeFrame(), sound,
                           RleFrame(2, 3, kGroup8), RleNoChangeFrame(), sound});
  rb::ScanRequest request;
  request.sound = rb::SoundFormat{FourCC("raw "), 1, 8, 22050};
  const rb::ScanResult scan = ScanWhole(fork, request);
  EXPECT_EQ(scan.codec, FourCC("rle "));
  EXPECT_EQ(scan.frames.size(), 6u);
  ASSERT_EQ(scan.soundRuns.size(), 4u);
  for (const rb::Piece& run : scan.soundRuns) EXPECT_EQ(run.length, 300u);
  EXPECT_EQ(scan.height, 6u);
}

// 1-bit 'rle ' has lines of its own, which no other depth parses: it is told apart.
TEST(RebuildScan, OneBitFramesAreToldApart) {
  const Bytes fork = Fork({RleOneBitFrame(0, 12, 3, false, kOneBitPixels),
                           RleOneBitFrame(2, 5, 2, true, kOneBitPixels), RleNoChangeFrame(),
                           RleOneBitFrame(0, 12, 3, false, kOneBitPixels)});
  const rb::ScanResult scan = ScanWhole(fork, {});
  EXPECT_EQ(scan.codec, FourCC("rle "));
  EXPECT_EQ(scan.frames.size(), 4u);
  EXPECT_EQ(scan.depth, 1);
  EXPECT_EQ(scan.width, 48u);
  EXPECT_EQ(scan.height, 12u);
  // The 4-byte groups of the other depths are not taken for 1-bit lines.
  const rb::ScanResult eight = ScanWhole(Fork({RleWholeFrame(6, kGroup8), RleFrame(1, 2, kGroup8)}), {});
  EXPECT_NE(eight.depth, 1);
}

TEST(RebuildScan, EveryPrefixOfADataForkScansWithinItsBytes) {
  const Bytes fork = InterleavedFork();
  rb::ScanRequest request;
  request.sound = kIma;
  // The cuts fall inside the atom header, inside frames and inside sound packets. A cut fork may
  // be refused, so a failed scan is passed over; what is tested is that no reported piece reaches
  // past the n bytes given.
  for (std::size_t n = 0; n <= fork.size(); ++n) {
    auto scan = rb::ScanDataFork(std::span<const uint8_t>(fork.data(), n), request, "cut.mov");
    if (!scan) continue;
    for (const auto* list : {&scan->frames, &scan->soundRuns}) {
      for (const rb::Piece& p : *list) EXPECT_LE(p.offset + p.length, n) << n;
    }
    // A cut on a piece boundary can still be a complete fork. Only where Refusal has no objection
    // must the pieces cover all the media.
    if (rb::Refusal(*scan, "cut.mov")) ExpectTiled(*scan);
  }
}

TEST(RebuildScan, RefusesWhatIsNoOrphanedDataFork) {
  Bytes withMovie = Fork({RleFrame(0, 2, kGroup8)});
  // An 'mdat' of size 0 runs to the end of the file and would take in the atom appended next.
  // Giving it its real size, set before the append, makes the 'moov' an atom of its own after the
  // media.
  movie::StoreU32BE(withMovie.data(), static_cast<uint32_t>(withMovie.size()));
  Append(withMovie, {0, 0, 0, 8, 'm', 'o', 'o', 'v'});
  // A fixed seed gives the same noise in each run, so the result cannot change from one run to the
  // next.
  std::mt19937 random(7);
  Bytes noise = Fork({});
  for (int i = 0; i < 5000; ++i) noise.push_back(static_cast<uint8_t>(random()));
  const std::string text = "Dear diary, the resource fork was lost today.";
  struct Case {
    const char* defect;
    Bytes fork;
    const char* reason;
  };
  const Case cases[] = {
      {"no-mdat", Bytes(text.begin(), text.end()), "does not hold an 'mdat'"},
      {"movie-atom-after-the-media", withMovie, "holds a movie atom already"},
      {"empty-mdat", Fork({}), "the 'mdat' atom is empty"},
      {"noise", noise, "no frame of a codec this tool knows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defect);
    auto scan = rb::ScanDataFork(c.fork, {}, "clip.mov");
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().code, invalidMovie);
    EXPECT_NE(scan.error().reason.find(c.reason), std::string::npos) << scan.error().reason;
    // rfind with position 0 tests that the text begins with the file's name, the form in which the
    // user sees these messages.
    EXPECT_EQ(scan.error().reason.rfind("clip.mov: ", 0), 0u);
  }
}

TEST(RebuildScan, BlockCodecsTakeTheirSizeFromTheRequestWhenItFits) {
  const Bytes fork = Fork({SmcFrame(192), SmcFrame(192)});
  struct Case {
    uint32_t width, height;
    const char* need;  // nullptr: none
  };
  // Sizes are compared in 4x4 blocks, each side rounded up: 64x48 and 62x45 both give 16 x 12 =
  // 192, while 64x64 gives 16 x 16 = 256. A size that does not fit leaves an entry in needs and
  // does not make the scan fail.
  const Case cases[] = {
      {0, 0, "the picture size (--size WxH, 192 4x4 blocks in all)"},
      {64, 48, nullptr},
      {62, 45, nullptr},  // the same blocks
      {64, 64, "a picture size that has 192 4x4 blocks (64x64 has 256)"},
  };
  for (const Case& c : cases) {
    rb::ScanRequest request;
    request.width = c.width;
    request.height = c.height;
    auto scan = rb::ScanDataFork(fork, request, "clip.mov");
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->codec, FourCC("smc "));
    if (c.need) {
      ASSERT_EQ(scan->needs.size(), 1u);
      EXPECT_EQ(scan->needs[0], c.need);
    } else {
      EXPECT_TRUE(scan->needs.empty());
      EXPECT_EQ(scan->width, c.width);
    }
  }
}

// The depth whose pictures score highest (DepthScore under the standard table and the grey
// ramp), when it leads the next by the margin the scan asks of a score.
std::optional<uint16_t> LikeliestDepth(const rb::Pictures& pictures) {
  std::vector<std::pair<double, uint16_t>> scores;
  for (uint16_t depth : {2, 4, 8}) {
    scores.emplace_back(rb::DepthScore(pictures, depth, {rb::StandardColours(depth), rb::GreyRamp(depth)}), depth);
  }
  // Sorting in reverse puts the highest score first. The pairs also carry the depth, which orders
  // equal scores, but that order is never used as an answer: a tie is meant to fall under the
  // margin.
  std::sort(scores.rbegin(), scores.rend());
  // The margin is the scan's own constant, so these cases follow the scan's decision if it is
  // changed.
  if (scores[0].first - scores[1].first < rb::kScoreMargin) return std::nullopt;
  return scores[0].second;
}

TEST(RebuildDepth, TheDepthWhosePicturesLookLikestWins) {
  struct Case {
    const char* content;
    Bytes group;
    std::optional<uint16_t> depth;
  };
  // How the groups read: CF CF 72 72 has pairs of equal bytes but no equal nibbles side by side;
  // CC C5 55 5A is C C C 5 5 5 5 A in nibbles, with no two bytes alike; F0 0F F5 5F is 3 3 0 0 0 0
  // 3 3 3 3 1 1 1 1 3 3 in two-bit entries. All zeros is flat at each depth, so nothing can
  // choose.
  const Case cases[] = {
      {"bytes-alike", {0xCF, 0xCF, 0x72, 0x72}, 8},
      {"nibbles-alike", {0xCC, 0xC5, 0x55, 0x5A}, 4},
      {"two-bit-runs", {0xF0, 0x0F, 0xF5, 0x5F}, 2},
      {"all-alike", {0, 0, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Bytes media;
    std::vector<std::pair<std::size_t, std::size_t>> frames;
    for (int i = 0; i < 3; ++i) {
      const Bytes frame = RleFrame(0, 4, c.group, 2);
      // The offset is where the frame is about to go, so it has to be taken before the append.
      // Each frame is 43 bytes, which puts them at 0, 43 and 86.
      frames.emplace_back(media.size(), frame.size());
      Append(media, frame);
    }
    // The pictures are 2 groups across and 4 lines down, the shape RleFrame was given above. The
    // size is in groups because the width in pixels depends on the depth being judged.
    EXPECT_EQ(LikeliestDepth(rb::RlePictures(media, frames, 2, 4)), c.depth);
  }
}

// Pictures of 16 groups of 4 bytes a line and 49 lines, smooth at one depth: bands of one
// colour that run down and across (8 bits: an entry a byte; 4 and 2: entries packed in a byte).
uint8_t SmoothAt(uint16_t depth, uint16_t y, int b, int frame) {
  const int perByte = 8 / depth;
  int value = 0;
  for (int i = 0; i < perByte; ++i) {
    const int x = b * perByte + i;
    // Bands are 6 pixels wide and 7 lines high. Adding the frame number shifts them one pixel to
    // the left in each frame, so the frames differ as those of a film do.
    const int entry = ((x + frame) / 6 + y / 7) % (1 << depth);
    value = value << depth | (depth == 8 ? 16 + entry % 200 : entry);
  }
  return static_cast<uint8_t>(value);
}

Bytes SmoothFork(uint16_t depth) {
  std::vector<Bytes> frames;
  for (int k = 0; k < 3; ++k) {
    // 16 groups of 4 bytes fill a line with 64 bytes whatever the depth, so the structure of the
    // frames gives no clue to it: 64 pixels at 8 bits, 128 at 4, 256 at 2.
    frames.push_back(RlePictureFrame(49, 16, [&](uint16_t y, int b) { return SmoothAt(depth, y, b, k); }));
  }
  return Fork(frames);
}

// Frames whose 4-byte groups read alike as 8 bits at width 64, 4 at 128 and 2 at 256: the
// options choose, else the decoded pictures by the margin, else the scan refuses and lists the
// readings. A sibling never chooses a depth alone: its size is taken where the reading the
// pictures choose fills it exactly.
TEST(RebuildReadings, TheOptionsOrThePicturesChooseAmongReadingsAlikeElseTheScanRefuses) {
  const Bytes noise = Fork({RleNoiseFrame(49, 16, 1), RleNoiseFrame(49, 16, 2), RleNoiseFrame(49, 16, 3)});
  const Bytes eight = SmoothFork(8), four = SmoothFork(4), two = SmoothFork(2);
  struct Case {
    const char* given;
    // A reference to one of the forks built above, which must stay alive as long as the cases do.
    const Bytes& fork;
    uint16_t depth;
    rb::LentPicture sibling;
    uint16_t wantDepth;  // 0: refused
    uint32_t wantWidth;
    const char* said;
  };
  // Options come first: --depth 8 holds even against a sibling of 2 bits, and against pictures
  // that look like 2 bits. A sibling of 62x49 is taken because 62 pixels round up to the same 16
  // groups of 4 as 64; one of 82x62 does not fill the lines, and its depth is reported as not
  // borne out.
  const Case cases[] = {
      {"noise", noise, 0, {}, 0, 0, "the depth (--depth 2, 4, 8): the pictures of the frames look alike as "},
      {"noise, --depth 8", noise, 8, {}, 8, 64, nullptr},
      {"noise, --depth 2", noise, 2, {}, 2, 256, nullptr},
      {"noise, a sibling of a size and depth it fills", noise, 0, {64, 49, 8, {}}, 0, 0, "the depth (--depth"},
      {"noise, --depth 8 over a sibling of two bits", noise, 8, {256, 49, 2, {}}, 8, 64, nullptr},
      {"smooth at 8 bits", eight, 0, {}, 8, 64, "the pictures look likest at 8 bits at 64x49"},
      {"smooth at 4 bits", four, 0, {}, 4, 128, "the pictures look likest at 4 bits at 128x49"},
      {"smooth at 2 bits", two, 0, {}, 2, 256, "the pictures look likest at 2 bits at 256x49"},
      {"smooth at 8 bits, a sibling of another size and depth", eight, 0, {82, 62, 4, {}}, 8, 64,
       "the sibling's depth of 4 bits is not borne out"},
      {"smooth at 8 bits, a sibling 62 wide", eight, 0, {62, 49, 8, {}}, 8, 62,
       "the picture size is the sibling's, 62x49"},
      {"smooth at 2 bits, a sibling of 8", two, 0, {64, 49, 8, {}}, 2, 256,
       "the sibling's depth of 8 bits is not borne out"},
      {"smooth at 2 bits, --depth 8", two, 8, {}, 8, 64, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    rb::ScanRequest request;
    request.depth = c.depth;
    request.sibling = c.sibling;
    auto scan = rb::ScanDataFork(c.fork, request, "clip.mov");
    ASSERT_TRUE(scan) << scan.error().reason;
    EXPECT_EQ(scan->frames.size(), 3u);
    // What the scan learnt and what it still needs are gathered into one text, so a case can look
    // for its message in either.
    std::string all;
    for (const std::string& line : scan->learnt) all += line + "\n";
    for (const std::string& line : scan->needs) all += "needs " + line + "\n";
    if (c.said) {
      EXPECT_NE(all.find(c.said), std::string::npos) << all;
    }
    // A refused case still has a successful scan with its three frames. The frames are found
    // without the depth; only their meaning is open, so the refusal comes from needs and must list
    // each reading for the user to choose from.
    if (c.wantDepth == 0) {
      ASSERT_FALSE(scan->needs.empty()) << all;
      auto refusal = rb::Refusal(*scan, "clip.mov");
      ASSERT_FALSE(refusal);
      for (const char* reading : {"8 bits at 64x49", "2 bits at 256x49", "4 bits at 128x49"}) {
        EXPECT_NE(refusal.error().reason.find(reading), std::string::npos) << refusal.error().reason;
      }
      EXPECT_GE(scan->readings.size(), 3u);
      continue;
    }
    EXPECT_TRUE(scan->needs.empty()) << all;
    EXPECT_EQ(scan->depth, c.wantDepth);
    EXPECT_EQ(scan->width, c.wantWidth);
    EXPECT_EQ(scan->height, 49u);
  }
}

// Frames of a picture that moves a little from frame to frame: a smooth gradient with a bright
// square, at 1 or 3 bytes a pixel.
Bytes RawMovie(uint32_t width, uint32_t height, uint32_t frames, uint32_t bytesPerPixel) {
  Bytes out;
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const bool square = x >= f + 4 && x < f + 12 && y >= 5 && y < 13;
        for (uint32_t c = 0; c < bytesPerPixel; ++c) {
          out.push_back(square ? 250 : static_cast<uint8_t>((x * 3 + y * 2 + c * 70) % 200));
        }
      }
    }
  }
  return out;
}

TEST(RebuildRaw, TheLayoutIsJudgedFromHowRowsAndFramesRepeat) {
  for (uint32_t bpp : {1u, 3u}) {
    SCOPED_TRACE(bpp);
    auto layout = rb::EstimateRawLayout(RawMovie(40, 30, 6, bpp), 0, 0);
    // The zeros pass no known values, so the layout has to come from the bytes. With 3 bytes a
    // pixel the expected stride is 120 and the frame 3,600 bytes; with 1 byte they are 40 and
    // 1,200.
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->stride, 40u * bpp);
    EXPECT_EQ(layout->frameBytes, 40u * 30 * bpp);
    EXPECT_EQ(layout->bytesPerPixel, bpp);
  }
  std::mt19937 random(3);
  Bytes noise;
  for (int i = 0; i < 20000; ++i) noise.push_back(static_cast<uint8_t>(random()));
  // Noise has no distance at which rows resemble each other, and the estimate must then say
  // nothing and not return its best guess.
  EXPECT_FALSE(rb::EstimateRawLayout(noise, 0, 0));
  EXPECT_FALSE(rb::EstimateRawLayout(RawMovie(40, 30, 1, 1), 0, 0));  // one frame: no frame to repeat
}

TEST(RebuildRaw, ASizeAndDepthGivenTakeRawFramesTheLayoutDoesNotShow) {
  std::mt19937 random(5);
  Bytes frames;
  // 512 bytes of noise, exactly four pictures of 16x8 at a byte a pixel. Without the size the scan
  // must fail; with it, 512 / 128 gives the four frames.
  for (int i = 0; i < 4 * 16 * 8; ++i) frames.push_back(static_cast<uint8_t>(random()));
  const Bytes fork = Fork({frames});
  EXPECT_FALSE(rb::ScanDataFork(fork, {}, "raw.mov"));
  rb::ScanRequest request;
  request.width = 16;
  request.height = 8;
  request.depth = 8;
  auto scan = rb::ScanDataFork(fork, request, "raw.mov");
  ASSERT_TRUE(scan) << scan.error().reason;
  EXPECT_EQ(scan->codec, FourCC("raw "));
  EXPECT_EQ(scan->frames.size(), 4u);
  EXPECT_TRUE(rb::Refusal(*scan, "raw.mov").ok());
}

// Frames of 3,136 bytes (64x49 at 8 bits) of noise, whose layout no repetition shows: found
// with a size and depth given or lent that divide the media, refused otherwise.
TEST(RebuildRaw, RawFramesOfAKnownSizeAreFoundWhereTheBytesShowNoLayout) {
  Bytes frames;
  uint32_t x = 9;
  for (int i = 0; i < 9 * 3136; ++i) {
    // A linear congruential step whose low bits repeat after short periods. Taking bits 23 to 30
    // avoids a repetition in the noise that the layout judge might take for rows or frames.
    x = x * 1103515245u + 12345u;
    frames.push_back(static_cast<uint8_t>(x >> 23));
  }
  const Bytes fork = Fork({frames});
  struct Case {
    const char* given;
    uint32_t width, height;
    uint16_t depth;
    rb::LentPicture sibling;
    std::size_t frames;  // 0: refused
  };
  // A lent size and depth serve as well as given ones, but only if the frames divide the media.
  // The 28,224 bytes are nine frames of 3,136; pictures of 82x62 at 4 bits take 2,542 bytes, or
  // 2,604 with lines padded to an even length, and neither divides them.
  const Case cases[] = {
      {"the size and depth", 64, 49, 8, {}, 9},
      {"a sibling of the size and depth", 0, 0, 0, {64, 49, 8, {}}, 9},
      {"a sibling whose frames do not divide the media", 0, 0, 0, {82, 62, 4, {}}, 0},
      {"nothing", 0, 0, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    rb::ScanRequest request;
    request.width = c.width;
    request.height = c.height;
    request.depth = c.depth;
    request.sibling = c.sibling;
    auto scan = rb::ScanDataFork(fork, request, "museum.mov");
    if (c.frames == 0) {
      // Either refusal will do: the scan may find no frames, or it may find something that Refusal
      // then turns down.
      EXPECT_TRUE(!scan || !rb::Refusal(*scan, "museum.mov").ok());
      continue;
    }
    ASSERT_TRUE(scan) << scan.error().reason;
    EXPECT_TRUE(rb::Refusal(*scan, "museum.mov").ok());
    EXPECT_EQ(scan->codec, FourCC("raw "));
    EXPECT_EQ(scan->frames.size(), c.frames);
    EXPECT_EQ(scan->width, 64u);
    EXPECT_EQ(scan->height, 49u);
    EXPECT_EQ(scan->depth, 8);
  }
}

TEST(RebuildRaw, RawFramesWithSoundBetweenThemAreFoundWhenTheInterleaveIsRegular) {
  const Bytes movie = RawMovie(40, 30, 6, 1);
  std::vector<Bytes> pieces;
  Bytes run;
  // A square wave between 128 and 218, changing every nine bytes; the gradient and the sound are
  // both plain bytes, with no header to tell one from the other.
  for (int i = 0; i < 700; ++i) run.push_back(static_cast<uint8_t>(128 + 90 * ((i / 9) % 2)));
  for (std::size_t f = 0; f < 6; ++f) {
    pieces.emplace_back(movie.begin() + static_cast<std::ptrdiff_t>(f * 1200),
                        movie.begin() + static_cast<std::ptrdiff_t>((f + 1) * 1200));
    if (f < 4) pieces.push_back(run);
    // The fork is five pairs of a frame and a run, then a last frame with no sound after it. The
    // fifth run is 300 bytes and not 700, so the interleave is regular only up to that point and
    // the scan must allow for a short last run.
    if (f == 4) pieces.emplace_back(run.begin(), run.begin() + 300);  // the last run is shorter
  }
  const Bytes fork = Fork(pieces);
  rb::ScanRequest request;
  request.width = 40;
  request.height = 30;
  request.depth = 8;
  request.sound = rb::SoundFormat{FourCC("raw "), 1, 8, 22050};
  const rb::ScanResult scan = ScanWhole(fork, request);
  EXPECT_EQ(scan.codec, FourCC("raw "));
  ASSERT_EQ(scan.frames.size(), 6u);
  ASSERT_EQ(scan.soundRuns.size(), 5u);
  EXPECT_EQ(scan.soundRuns[0].length, 700u);
  EXPECT_EQ(scan.soundRuns[4].length, 300u);
  // The fork is 8 + 6 x 1,200 + 4 x 700 + 300 = 10,308 bytes, and the last frame starts at 9,108.
  // An interleave assumed to be 700 throughout would miss it by 400 bytes.
  EXPECT_EQ(scan.frames[5].offset, fork.size() - 1200);
}

TEST(RebuildRaw, ADataForkOfRawFramesAloneScansAsRaw) {
  const Bytes fork = Fork({RawMovie(40, 30, 6, 3)});
  auto scan = rb::ScanDataFork(fork, {}, "raw.mov");
  ASSERT_TRUE(scan) << scan.error().reason;
  EXPECT_EQ(scan->codec, FourCC("raw "));
  EXPECT_EQ(scan->width, 40u);
  EXPECT_EQ(scan->height, 30u);
  // Nothing is given here: the stride of 120 bytes and the 3 bytes a pixel found by the layout
  // judge become a width of 40 and a depth of 24.
  EXPECT_EQ(scan->depth, 24);
  EXPECT_EQ(scan->frames.size(), 6u);
  ExpectTiled(*scan);
}

// 'smc ' films of 208 blocks (64x49), sized by the sibling's shape, whose decoded pictures
// choose their colour table: a grey shading under the grey ramp, flat colours of the standard
// table under it, and noise, alike under every table, is refused naming --colors.
TEST(RebuildColours, TheDecodedPicturesChooseTheColourTableOrTheRebuildRefuses) {
  struct Case {
    const char* name;
    std::function<uint8_t(uint32_t, uint32_t)> colour;
    // Depth fields above 32 mean grey: 40 is 8 bits of grey, while a plain 8 is 8 bits of colour.
    int expected;  // the depth field written, or 0 for a refusal
  };
  std::mt19937 noise(7);
  // The shading climbs slowly through entries 40 to 217, which is smooth as grey. The second case
  // has flat blocks of entries below 215, which in the standard table are colours; as greys they
  // would jump. The noise generator is held by reference, so each picture draws new bytes.
  const Case cases[] = {
      {"grey shading", [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(40 + x * 2 + y); }, 40},
      {"standard colours",
       [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(((x / 8) * 36 + (y / 10) * 6 + 3) % 215); }, 8},
      {"noise", [&](uint32_t, uint32_t) { return static_cast<uint8_t>(noise()); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frame = SmcPictureFrame(16, 13, c.colour);
    const Bytes fork = Fork({frame, SmcFrame(208), SmcPictureFrame(16, 13, c.colour)});
    rb::ScanRequest request;
    // 208 blocks fit several sizes. The sibling's own size, 82x62, does not have that count, but
    // its proportion, about 1.32, is close to that of 64x49, which covers 16 x 13 blocks.
    request.sibling = {82, 62, 4, {}};
    auto scan = rb::ScanDataFork(fork, request, "prix.mov");
    ASSERT_TRUE(scan) << scan.error().reason;
    EXPECT_TRUE(rb::Refusal(*scan, "prix.mov").ok());
    EXPECT_EQ(scan->width, 64u);
    EXPECT_EQ(scan->height, 49u);
    // Three decoded pictures cropped to 49 lines, though the blocks cover 52: the rows past the
    // edge must not be judged.
    EXPECT_EQ(scan->pictures.bytes.size(), 3u * 64 * 49);
    rb::RebuildOptions options;
    // Nothing in the data fork tells how long a frame lasts, so the plan is given a rate; the
    // colour table is then the only open question.
    options.fps = 10;
    options.width = 64;
    options.height = 49;
    const rb::RebuildPlan plan = rb::PlanRebuild(fork, options, std::nullopt, "prix.mov");
    if (c.expected == 0) {
      ASSERT_FALSE(plan.status.ok());
      // The scan above passed Refusal for the noise as well. The colour table is asked for by the
      // plan, not the scan, so the two steps have to be checked one after the other.
      EXPECT_NE(plan.status.error().reason.find("needs the colour table (--colors standard or --colors grey)"),
                std::string::npos) << plan.status.error().reason;
      // The option settles it.
      options.colours = rb::ColourChoice::kGrey;
      const rb::RebuildPlan given = rb::PlanRebuild(fork, options, std::nullopt, "prix.mov");
      ASSERT_TRUE(given.status.ok()) << given.status.error().reason;
      EXPECT_EQ(given.movie.video.depth, 40);
      continue;
    }
    ASSERT_TRUE(plan.status.ok()) << plan.status.error().reason;
    EXPECT_EQ(plan.movie.video.depth, c.expected);
    // An id of -1 means that no table is stored with the movie, and the depth field alone says
    // which default table applies, colour or grey.
    EXPECT_EQ(plan.movie.video.colorTableId, -1);
  }
  // Without a sibling the size is asked for.
  auto scan = rb::ScanDataFork(Fork({SmcFrame(208), SmcFrame(208)}), {}, "prix.mov");
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->needs.size(), 1u);
  EXPECT_EQ(scan->needs[0], "the picture size (--size WxH, 208 4x4 blocks in all)");
}

// A picture that uses a sliver of the grey ramp's brightness (the twentieth of the range its
// lightest entries give) spreads less than one of the whole range, and the measures of
// pictures alike under two tables tell nothing.
TEST(RebuildColours, TheLooksOfAPictureUnderATable) {
  rb::Pictures sliver, whole;
  for (rb::Pictures* p : {&sliver, &whole}) {
    p->rowBytes = 32;
    p->rows = 16;
  }
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      // The sum x + y reaches 46, so these entries run from 0 to 11 of 256, while those of the
      // other picture run from 0 to 230. Both rise gently from pixel to pixel and differ mainly in
      // how much of the ramp they use.
      sliver.bytes.push_back(static_cast<uint8_t>((x + y) / 4));
      whole.bytes.push_back(static_cast<uint8_t>((x + y) * 5));
    }
  }
  const rb::Looks thin = rb::JudgeLooks(sliver, 8, rb::GreyRamp(8));
  const rb::Looks wide = rb::JudgeLooks(whole, 8, rb::GreyRamp(8));
  EXPECT_LT(thin.spread, 0.25);
  // 230 of 255 steps already count as the whole range: the measure has an upper limit of 1, which
  // the test expects to be reached exactly.
  EXPECT_DOUBLE_EQ(wide.spread, 1.0);
  EXPECT_GT(thin.smoothness, 0.5);
  EXPECT_GT(thin.levels, 0.9);
  // The same looks given twice must score exactly the same, so that a choice by margin is left
  // undecided and not settled by rounding.
  const std::vector<double> same = rb::LooksScores({thin, thin});
  EXPECT_EQ(same[0], same[1]);
  // At 2 bits the standard table is itself a row of greys, so choosing between the two would make
  // no difference. At 8 bits they differ, and the choice matters.
  EXPECT_TRUE(rb::TablesAlike(rb::StandardColours(2), rb::GreyRamp(2)));
  EXPECT_FALSE(rb::TablesAlike(rb::StandardColours(8), rb::GreyRamp(8)));
}

TEST(RebuildColours, TablesOfEveryDepthAndAColourTableAsItFollowsADescription) {
  for (uint16_t depth : {1, 2, 4, 8}) {
    SCOPED_TRACE(depth);
    const rb::ColourTable standard = rb::StandardColours(depth);
    const rb::ColourTable grey = rb::GreyRamp(depth);
    // 2, 4, 16 and 256 entries. Entry 0 is white and the last is black in both kinds of table, the
    // Macintosh order, the reverse of a ramp that starts at black.
    ASSERT_EQ(standard.size(), std::size_t{1} << depth);
    ASSERT_EQ(grey.size(), standard.size());
    EXPECT_EQ(standard.front(), (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(standard.back(), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(grey.front(), (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(grey.back(), (std::array<uint8_t, 3>{0, 0, 0}));
  }
  // Entry 215 is the first after the colour cube and begins the ramp of reds; 254 is the darkest
  // grey before the final black.
  EXPECT_EQ(rb::StandardColours(8)[215], (std::array<uint8_t, 3>{0xEE, 0, 0}));
  EXPECT_EQ(rb::StandardColours(8)[254], (std::array<uint8_t, 3>{0x11, 0x11, 0x11}));
  Bytes ctab;
  Put32(ctab, 0);
  Put16(ctab, 0);
  // The count field holds the number of entries less one.
  Put16(ctab, 1);  // two entries
  // Each entry is its index and then red, green and blue, 16 bits apiece. Only the high byte of a
  // colour is kept, so 0x1234 becomes 0x12.
  for (uint16_t v : {0, 0xFFFF, 0x8000, 0x1234, 1, 0x4400, 0x5500, 0x6600}) Put16(ctab, v);
  const rb::ColourTable parsed = rb::ParseColourTable(ctab);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0], (std::array<uint8_t, 3>{0xFF, 0x80, 0x12}));
  EXPECT_EQ(parsed[1], (std::array<uint8_t, 3>{0x44, 0x55, 0x66}));
  // One byte short of the 24 that two entries need. The result must be empty, not a table with
  // just the first entry, because a partial table would give wrong colours without any sign of it.
  ctab.resize(ctab.size() - 1);
  EXPECT_TRUE(rb::ParseColourTable(ctab).empty());
}

TEST(RebuildMoov, TheBuiltMovieAtomHasExactlyTheScannedPiecesAsChunks) {
  const Bytes fork = InterleavedFork();
  rb::ScanRequest request;
  request.sound = kIma;
  auto scan = rb::ScanDataFork(fork, request, "clip.mov");
  ASSERT_TRUE(scan);
  rb::MoviePlan plan;
  // A time scale of 600 and a duration of 1,800 units over three frames, 600 units each. The last
  // list, durations frame by frame, is left empty, so the total is spread evenly.
  plan.video = {scan->codec, scan->width, scan->height, scan->depth, -1, {}, 600, 1800, scan->frames, {}};
  plan.sound = rb::SoundPlan{rb::SoundDescription(kIma), kIma, scan->soundRuns};
  const Bytes moov = rb::BuildMovieAtom(plan);
  auto model = movie::ParseMovieAtom(moov, "rebuilt");
  ASSERT_TRUE(model) << model.error().reason;
  const auto& tracks = model->tracks;
  ASSERT_EQ(tracks.size(), 2u);
  for (std::size_t t = 0; t < 2; ++t) {
    // The video track is expected first and the sound track second, with a chunk for each scanned
    // piece in the same order.
    const auto& pieces = t == 0 ? scan->frames : scan->soundRuns;
    const auto& chunks = tracks[t].table.chunks;
    ASSERT_EQ(chunks.size(), pieces.size());
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      EXPECT_EQ(chunks[c].offset, pieces[c].offset);
      // The size of a chunk is optional in the parsed model, so it has to be present before it is
      // read.
      ASSERT_TRUE(chunks[c].size);
      EXPECT_EQ(*chunks[c].size, pieces[c].length);
    }
    ASSERT_EQ(tracks[t].dataRefs.size(), 1u);
    // The media lies in the same file as the movie atom, so the offsets found in the data fork can
    // serve as chunk offsets unchanged.
    EXPECT_EQ(tracks[t].dataRefs[0].kind, movie::DataRef::Kind::kSelf);
  }
}

TEST(RebuildSibling, WhatAMovieAtomLendsComesBackAsItWasBuilt) {
  rb::MoviePlan plan;
  plan.timeScale = 1000;
  const Bytes ctab = {0, 0, 0, 0, 0x80, 0, 0, 0};
  // The values are chosen so that a mix-up shows: the media's time scale of 600 differs from the
  // movie's 1,000, and the uneven durations add up to the 363 given. Depth 36 is 4-bit grey. The
  // frames end at byte 68, where the 400 bytes of sound begin.
  plan.video = {FourCC("rle "), 82, 62, 36, 0, ctab, 600, 363, {{8, 20}, {28, 20}, {48, 20}}, {100, 121, 142}};
  const rb::SoundFormat twos{FourCC("twos"), 2, 16, 11025};
  plan.sound = rb::SoundPlan{rb::SoundDescription(twos), twos, {{68, 400}}};
  auto sibling = rb::ReadSibling(rb::BuildMovieAtom(plan), "demo.mov");
  ASSERT_TRUE(sibling) << sibling.error().reason;
  EXPECT_EQ(sibling->timeScale, 1000u);
  ASSERT_TRUE(sibling->video);
  EXPECT_EQ(sibling->video->codec, FourCC("rle "));
  EXPECT_EQ(sibling->video->width, 82u);
  EXPECT_EQ(sibling->video->depth, 36);
  EXPECT_EQ(sibling->video->colorTableId, 0);
  EXPECT_EQ(sibling->video->colorTable, ctab);
  EXPECT_EQ(sibling->video->timeScale, 600u);
  EXPECT_EQ(sibling->video->frameDurations, (std::vector<uint32_t>{100, 121, 142}));
  ASSERT_TRUE(sibling->sound);
  EXPECT_EQ(sibling->sound->format.format, FourCC("twos"));
  EXPECT_EQ(sibling->sound->format.channels, 2);
  EXPECT_EQ(sibling->sound->format.bits, 16);
  EXPECT_EQ(sibling->sound->format.rate, 11025u);
  // The sound description comes back byte for byte, which lets a rebuild reuse a sibling's
  // description as it stands.
  EXPECT_EQ(sibling->sound->description, rb::SoundDescription(twos));
}

TEST(RebuildSibling, ATwoFileSiblingLendsItsCompanionsMovie) {
  rb::MoviePlan plan;
  plan.timeScale = 3000;
  plan.video = {FourCC("smc "), 64, 48, 8, -1, {}, 3000, 300, {{8, 20}}, {}};
  const std::string base = movie_test::UniqueTempPath("sibling");
  const std::string data = base + ".mov", companion = base + ".qtr";
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before ReadSiblingFile opens it. The same holds for the companion below.
  std::ofstream(data, std::ios::binary) << "media";
  const Bytes fork = movie_test::BuildResourceFork({{FourCC("moov"), 128, rb::BuildMovieAtom(plan), {}}});
  std::ofstream(companion, std::ios::binary)
      .write(reinterpret_cast<const char*>(fork.data()), static_cast<std::streamsize>(fork.size()));
  auto sibling = rb::ReadSiblingFile(data);
  ASSERT_TRUE(sibling) << sibling.error().reason;
  // The data file holds no movie, only the text "media". The name reported is that of the
  // companion, where the settings were really found.
  EXPECT_EQ(sibling->name, movie::BaseName(companion));
  EXPECT_EQ(sibling->timeScale, 3000u);
  ASSERT_TRUE(sibling->video);
  EXPECT_EQ(sibling->video->codec, FourCC("smc "));
  // No durations were given for the single frame, so it gets the whole 300 units of the track.
  EXPECT_EQ(sibling->video->frameDurations, std::vector<uint32_t>{300});
  EXPECT_FALSE(sibling->sound);
  std::remove(data.c_str());
  std::remove(companion.c_str());
}

TEST(RebuildSibling, AFileWithoutAMovieLendsNothing) {
  const std::string path = movie_test::UniqueTempPath("orphan-sibling.mov");
  // The length must be given because the text starts with zero bytes, at which a plain C string
  // would end. It also cuts the text to 16 bytes, the size the atom states: 8 of header and 8 of
  // media.
  std::ofstream(path, std::ios::binary) << std::string("\0\0\0\x10mdatmediabyte", 16);
  auto sibling = rb::ReadSiblingFile(path);
  ASSERT_FALSE(sibling);
  EXPECT_NE(sibling.error().reason.find("no movie in it to lend its settings"), std::string::npos);
  std::remove(path.c_str());
}

TEST(RebuildHint, SaysWhatTheDataForkHoldsOrNothing) {
  const std::string path = movie_test::UniqueTempPath("hint.mov");
  struct Case {
    Bytes fork;
    std::string hint;
  };
  // The size is named only when the frames tell it: 16 groups of 4 pixels and 49 lines give 64x49,
  // while 30 blocks of 'smc ' could be several shapes. Bytes that are no data fork give an empty
  // hint, not an error.
  const Case cases[] = {
      {Fork({RleFrame(0, 49, kGroup8, 16), RleFrame(3, 2, kGroup8, 2)}),
       "the data fork holds 2 'rle ' frames of 64x49 and no sound; kestrune --rebuild can "
       "rebuild it"},
      {Fork({CinepakFrame(64, 48), ImaPackets(2), CinepakFrame(64, 48)}),
       "the data fork holds 2 'cvid' frames of 64x48 and 1 stretch of sound; kestrune --rebuild "
       "can rebuild it"},
      {Fork({SmcFrame(30), SmcFrame(30)}),
       "the data fork holds 2 'smc ' frames and no sound; kestrune --rebuild can rebuild it"},
      {Bytes(100, 'x'), ""},
  };
  for (const Case& c : cases) {
    // Opening the stream empties the file, so each case replaces the one before it under the same
    // name.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.fork.data()),
                                                static_cast<std::streamsize>(c.fork.size()));
    EXPECT_EQ(rb::RebuildHint(path), c.hint);
  }
  std::remove(path.c_str());
  // The file has just been removed: a path that cannot be read gives an empty hint too.
  EXPECT_EQ(rb::RebuildHint(path), "");

  // Frames whose pictures read alike at every depth, alone in their folder: the command asks
  // for the depth (which then tells the width) and the frame rate.
  const std::filesystem::path alone = movie_test::UniqueTempPath("alone");
  // A directory of its own keeps other temporary movies from standing beside the file, where one
  // might be taken as a sibling and change what the hint asks for.
  std::filesystem::create_directory(alone);
  const std::string noise = (alone / "noise.mov").string();
  const Bytes fork = Fork({RleNoiseFrame(49, 16, 1), RleNoiseFrame(49, 16, 2)});
  std::ofstream(noise, std::ios::binary).write(reinterpret_cast<const char*>(fork.data()),
                                               static_cast<std::streamsize>(fork.size()));
  const auto hint = rb::HintForOrphan(noise);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->toFillIn, (std::vector<std::string>{"--depth D", "--fps N"}));
  std::filesystem::remove_all(alone);
}

// Where the real sample movies are: $KESTRUNE_SAMPLES, else ../shared/samples beside the
// source tree.
std::filesystem::path Samples() {
  const char* given = std::getenv("KESTRUNE_SAMPLES");
  const char* source = std::getenv("KESTRUNE_SOURCE_DIR");
  // An empty KESTRUNE_SAMPLES counts as unset. If neither variable is set, the path starts from
  // the working directory.
  return given && *given ? std::filesystem::path(given)
                         : std::filesystem::path(source ? source : ".") / ".." / "shared" / "samples";
}

// A GliderPRO house's data fork scans to its frames of 64x49 at 8 bits and nothing else.
void ExpectHouseScan(const std::filesystem::path& path, const rb::ScanRequest& request,
                     uint32_t codec, std::size_t frames) {
  const std::string name = path.filename().string();
  auto fork = rb::ReadDataFork(path.string());
  // An ASSERT that fails in this helper ends the helper only; the calling loop goes on to its next
  // file.
  ASSERT_TRUE(fork) << fork.error().reason;
  auto scan = rb::ScanDataFork(*fork, request, name);
  ASSERT_TRUE(scan) << scan.error().reason;
  EXPECT_TRUE(rb::Refusal(*scan, name).ok());
  EXPECT_EQ(scan->codec, codec);
  EXPECT_EQ(scan->frames.size(), frames);
  EXPECT_TRUE(scan->soundRuns.empty());
  EXPECT_EQ(scan->width, 64u);
  EXPECT_EQ(scan->height, 49u);
  EXPECT_EQ(scan->depth, 8);
}

// The real GliderPRO orphans, where the sample movies are.
TEST(RebuildRealSamples, TheGliderProOrphansScanToWhatTheyHold) {
  const std::filesystem::path samples = Samples();
  if (!std::filesystem::exists(samples / "Titanic (data fork only).mov"))
    GTEST_SKIP() << "the sample movies are not here (they are not ours to commit)";
  struct Case {
    const char* file;
    uint32_t codec;
    std::size_t frames;
  };
  for (const Case& c : {Case{"Titanic (data fork only).mov", FourCC("rle "), 11},
                        Case{"Slumberland (data fork only).mov", FourCC("raw "), 12}}) {
    SCOPED_TRACE(c.file);
    // The request is empty: size, depth and codec must all come from the bytes of the fork.
    ExpectHouseScan(samples / c.file, {}, c.codec, c.frames);
  }
}

// The seven orphans of the same game, with what their sibling (Demo House.mov: 82x62, 4-bit
// grey 'rle ') lends: every one scans to 64x49 at 8 bits, every frame.
TEST(RebuildRealSamples, TheSevenOrphansScanToTheirPicturesWithTheSiblingsSettings) {
  const std::filesystem::path orphans = Samples() / "orphans";
  if (!std::filesystem::exists(orphans / "Demo House.mov"))
    GTEST_SKIP() << "the orphaned sample movies are not here (they are not ours to commit)";
  auto sibling = rb::ReadSiblingFile((orphans / "Demo House.mov").string());
  ASSERT_TRUE(sibling) << sibling.error().reason;
  ASSERT_TRUE(sibling->video);
  struct Case {
    const char* house;
    uint32_t codec;
    std::size_t frames;
  };
  const Case cases[] = {
      {"Titanic", FourCC("rle "), 11},       {"Slumberland", FourCC("raw "), 12},
      {"Leviathan", FourCC("rle "), 21},     {"Davis Station", FourCC("raw "), 11},
      {"Art Museum", FourCC("raw "), 9},     {"Rainbow's End", FourCC("rle "), 25},
      {"Grand Prix", FourCC("smc "), 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.house);
    rb::ScanRequest request;
    // The description's depth field carries the grey flag, 32, on top of the bits. The mask takes
    // it off, 36 & 0x1F = 4, because the scan compares plain bit depths. The sibling has another
    // size and depth than the orphans, so it may guide the scan but must not override what the
    // pictures show.
    request.sibling = {sibling->video->width, sibling->video->height,
                       static_cast<uint16_t>(sibling->video->depth & 0x1F), {}};
    ExpectHouseScan(orphans / (std::string(c.house) + ".mov"), request, c.codec, c.frames);
  }
}

}  // namespace
