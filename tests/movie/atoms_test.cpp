// The movie atom tree: every size checked against its parent, size 0 and size 1, the depth cap,
// atoms kept byte for byte, compressed movie atoms, and every prefix of a good movie atom.
#include "atoms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "movie_atom_builder.h"
#include "result_codes.h"
#include "parsed_movie.h"

namespace {

using namespace movie_atoms;
using movie::FourCC;
using testing::HasSubstr;

Bytes Serialize(const movie::Atom& atom) {
  Bytes out;
  movie::SerializeAtom(atom, out);
  return out;
}

// Shared sample for the round-trip, compression and truncation tests. The one toChunk run of the
// video track starts at chunk 1 and serves both offsets, so it yields the two chunks that the
// compressed test counts; changing the offsets here changes that count.
Bytes TwoTrackMovie() {
  TrackSpec video;
  video.sizes = {10, 20};
  video.toChunk = {{1, 1, 1}};
  video.offsets = {100, 200};
  TrackSpec sound;
  sound.sound = true;
  sound.descriptions = {SoundDescription("twos", 0, 2, 16)};
  sound.constantSize = 1;
  sound.toChunk = {{1, 50, 1}};
  sound.offsets = {150};
  return MovieOf({video, sound});
}

TEST(AtomTree, UnchangedTreeSerializesToTheSameBytes) {
  // Unknown atoms, a 'udta' with its zero terminator, and a container with trailing bytes.
  Bytes movie = TwoTrackMovie();
  auto parsed = movie::ParseAtom(movie, "clip.qtr");
  ASSERT_TRUE(parsed.ok()) << parsed.error().reason;
  EXPECT_EQ(Serialize(*parsed), movie);

  // Four zero bytes are too few for an eight-byte atom header, so they are expected back as the
  // container's trailer and not as a child, and are written out again after the children.
  const Bytes withTrailer = Atom("moov", Cat({Mvhd(), Bytes{0, 0, 0, 0}}));
  auto trailer = movie::ParseAtom(withTrailer, "clip.qtr");
  ASSERT_TRUE(trailer.ok());
  EXPECT_EQ(trailer->trailer.size(), 4u);
  EXPECT_EQ(Serialize(*trailer), withTrailer);
}

TEST(AtomTree, SizeZeroRunsToTheEndOfItsParentAndIsWrittenWithItsTrueSize) {
  Bytes free(12, 0xEE);
  // The inner atom has a full header whose size field is 0, so its body is whatever is left of
  // 'moov', here the 12 bytes of 0xEE.
  const Bytes moov = Atom("moov", Cat({Mvhd(), Bytes{0, 0, 0, 0, 'f', 'r', 'e', 'e'}, free}));
  auto parsed = movie::ParseAtom(moov, "m");
  ASSERT_TRUE(parsed.ok()) << parsed.error().reason;
  ASSERT_EQ(parsed->children.size(), 2u);
  EXPECT_EQ(parsed->children[1].body, free);
  const Bytes out = Serialize(*parsed);
  // Skipping the 8-byte 'moov' header and the 'mvhd' atom lands on the size field of 'free'. It
  // now reads 8 + 12 = 20 instead of 0, so this tree does not serialize to its input bytes.
  EXPECT_EQ(movie::LoadU32BE(out.data() + 8 + Mvhd().size()), 20u);
}

TEST(AtomTree, SizeOneReadsTheSixtyFourBitSizeAndKeepsThatForm) {
  Bytes large = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
  // The 64-bit size counts the whole atom: 8 bytes of ordinary header, 8 of extended size and 3 of
  // body, 19 in all.
  PutU64(large, 16 + 3);
  Put(large, Bytes{7, 8, 9});
  const Bytes moov = Atom("moov", Cat({Mvhd(), large}));
  auto parsed = movie::ParseAtom(moov, "m");
  ASSERT_TRUE(parsed.ok()) << parsed.error().reason;
  EXPECT_EQ(parsed->children[1].body, (Bytes{7, 8, 9}));
  // A size of 19 would fit the short header, so the flag is what makes the writer keep the long
  // one. Dropping it would shorten the atom by 8 bytes and break the comparison below.
  EXPECT_TRUE(parsed->children[1].largeHeader);
  EXPECT_EQ(Serialize(*parsed), moov);
}

// Builds from the inside out: a 'free' leaf, then the given number of 'trak' atoms around it, then
// 'moov', so the tree is levels + 2 atoms deep.
Bytes Nested(int levels) {
  Bytes inner = Atom("free", {});
  for (int i = 0; i < levels; ++i) inner = Atom("trak", inner);
  return Atom("moov", inner);
}

TEST(AtomTree, DamagedTreesAreRefusedWithAReason) {
  Bytes tooLong = Atom("moov", Atom("trak", Atom("tkhd", Bytes(8, 0))));
  // Offset 16 is past the headers of 'moov' and 'trak', at the size field of 'tkhd'. Its true size
  // is 16; the enclosing sizes stay correct, so only this child is at fault.
  movie::StoreU32BE(tooLong.data() + 16, 200);  // 'tkhd' claims more than 'trak' holds
  Bytes tooSmall = Atom("moov", Atom("free", Bytes(8, 0)));
  movie::StoreU32BE(tooSmall.data() + 8, 5);
  Bytes cutLarge = Atom("moov", Bytes{0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0});
  // The stated size is the largest 64-bit value, so adding it to an offset would wrap around; the
  // bounds check has to hold for that too.
  Bytes largeTooBig = Atom("moov", Cat({Bytes{0, 0, 0, 1, 'f', 'r', 'e', 'e'}, Bytes(8, 0xFF)}));
  struct Case {
    const char* what;
    Bytes atom;
    const char* reason;
  } cases[] = {
      {"child longer than parent", tooLong, "clip.qtr: moov/trak: atom 'tkhd' runs past the end of its parent"},
      {"size below the header", tooSmall, "atom 'free' is smaller than its header"},
      {"64-bit size cut short", cutLarge, "64-bit size cut short"},
      {"64-bit size past the parent", largeTooBig, "runs past the end of its parent"},
      {"header cut short", Bytes{0, 0, 0, 20, 'm', 'o'}, "atom header cut short"},
      {"nesting past the cap", Nested(movie::kMaxAtomDepth + 1), "nest deeper than"},
      {"not a movie atom", Atom("free", {}), "atom 'free' is not a movie atom"},
  };
  for (const Case& c : cases) {
    auto parsed = movie::ParseMovieAtom(c.atom, "clip.qtr");
    ASSERT_FALSE(parsed.ok()) << c.what;
    EXPECT_EQ(parsed.error().code, invalidMovie) << c.what;
    EXPECT_THAT(parsed.error().reason, HasSubstr(c.reason)) << c.what;
  }
  // One level below the cap must still parse. The tree has no 'mvhd' and its innermost 'trak'
  // holds just a 'free' atom, so this also expects ParseMovieAtom to accept a movie without them.
  EXPECT_TRUE(movie::ParseMovieAtom(Nested(movie::kMaxAtomDepth - 1), "clip.qtr").ok());
}

// Wraps a movie atom as 'cmov' with its 'dcom' and 'cmvd'. The stated size and method are written
// as given and the payload is zlib data whatever they say, which lets callers make the two
// disagree. The array reference accepts only four-character literals.
Bytes Compressed(const Bytes& moov, uint32_t statedSize, const char (&method)[5] = "zlib") {
  uLongf length = compressBound(static_cast<uLong>(moov.size()));
  Bytes packed(length);
  // On entry length is the worst-case room, on return the bytes really used, hence the resize.
  // EXPECT is needed because ASSERT macros cannot return from a function that yields a value.
  EXPECT_EQ(compress(packed.data(), &length, moov.data(), static_cast<uLong>(moov.size())), Z_OK);
  packed.resize(length);
  Bytes cmvd;
  PutU32(cmvd, statedSize);
  Put(cmvd, packed);
  Bytes dcom;
  PutU32(dcom, FourCC(method));
  return Atom("moov", Atom("cmov", Cat({Atom("dcom", dcom), Atom("cmvd", cmvd)})));
}

TEST(CompressedMovie, IsInflatedAndReadLikeAPlainOne) {
  const Bytes plain = TwoTrackMovie();
  auto model = movie::ParseMovieAtom(Compressed(plain, static_cast<uint32_t>(plain.size())), "c.qtr");
  ASSERT_TRUE(model.ok()) << model.error().reason;
  const auto& parsed = *model;
  // The model holds the inflated tree, not the 'cmov' wrapper it came in.
  EXPECT_EQ(Serialize(parsed.moov), plain);
  ASSERT_EQ(parsed.tracks.size(), 2u);
  EXPECT_EQ(parsed.tracks[0].table.chunks.size(), 2u);
}

TEST(CompressedMovie, WrongOrExcessiveStatedSizesAndOtherMethodsAreRefused) {
  const Bytes plain = TwoTrackMovie();
  const auto size = static_cast<uint32_t>(plain.size());
  Bytes damaged = Compressed(plain, size);
  // The zlib stream ends the atom and its last four bytes are the checksum, so a byte this far
  // from the end lies in the deflated data. Which zlib check trips is not fixed, so the case
  // matches just the start of the message.
  damaged[damaged.size() - 30] ^= 0xFF;
  struct Case {
    const char* what;
    Bytes atom;
    OSErr code;
    const char* reason;
  } cases[] = {
      {"stated too small", Compressed(plain, size - 1), invalidMovie, "does not inflate to the"},
      {"stated too large", Compressed(plain, size + 1), invalidMovie, "does not inflate to the"},
      {"past the cap", Compressed(plain, movie::kMaxMetadataSize + 1), memFullErr, "allowed"},
      {"another method", Compressed(plain, size, "lzss"), invalidMovie, "uses 'lzss', not zlib"},
      {"damaged stream", damaged, invalidMovie, "c.qtr: compressed movie atom"},
      {"stated size of zero", Compressed(plain, 0), invalidMovie, "states a size of 0"},
  };
  for (const Case& c : cases) {
    auto model = movie::ParseMovieAtom(c.atom, "c.qtr");
    ASSERT_FALSE(model.ok()) << c.what;
    // The code matters as well as the text: a stated size over the cap gives memFullErr although
    // the real data is small, while the other cases give invalidMovie.
    EXPECT_EQ(model.error().code, c.code) << c.what;
    EXPECT_THAT(model.error().reason, HasSubstr(c.reason)) << c.what;
  }
  // The outer layer inflates correctly to a 'moov' that is itself compressed. It must be refused
  // there, so inflation goes one layer deep and input cannot nest it further.
  const Bytes inner = Compressed(plain, size);
  auto nested = movie::ParseMovieAtom(Compressed(inner, static_cast<uint32_t>(inner.size())), "c.qtr");
  ASSERT_FALSE(nested.ok());
  EXPECT_THAT(nested.error().reason, HasSubstr("does not hold a plain movie atom"));
}

// Every prefix of a good movie atom fails cleanly. Cut with its own size field left as it was,
// the movie atom runs past its data; with the size field set to the prefix, the cut falls inside
// some inner atom or table, which may still make a (smaller) valid movie but must never read
// out of bounds.
TEST(TruncationSweep, EveryPrefixOfAGoodMovieAtomEndsCleanly) {
  const Bytes good = TwoTrackMovie();
  ASSERT_TRUE(movie::ParseMovieAtom(good, "t.qtr").ok());
  int refusedWhenRelabelled = 0;
  for (std::size_t n = 0; n < good.size(); ++n) {
    // Each prefix is its own copy, so a read past its end leaves the buffer instead of quietly
    // finding the rest of the good atom.
    Bytes prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    auto model = movie::ParseMovieAtom(prefix, "t.qtr");
    ASSERT_FALSE(model.ok()) << "prefix " << n;
    EXPECT_THAT(model.error().reason, HasSubstr("t.qtr: ")) << "prefix " << n;
    // Below 8 bytes there is no complete header to relabel, and below 4 the store would write past
    // the prefix.
    if (n < 8) continue;
    movie::StoreU32BE(prefix.data(), static_cast<uint32_t>(n));
    auto relabelled = movie::ParseMovieAtom(prefix, "t.qtr");
    if (!relabelled.ok()) {
      ++refusedWhenRelabelled;
      EXPECT_FALSE(relabelled.error().reason.empty());
    }
  }
  // Some cuts leave a valid smaller movie, so not every relabelled prefix can be required to fail.
  // Demanding more than half still catches a parser that accepts nearly anything.
  EXPECT_GT(refusedWhenRelabelled, static_cast<int>(good.size()) / 2);
}

}  // namespace
