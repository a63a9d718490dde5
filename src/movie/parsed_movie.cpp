// Reading a movie atom into a ParsedMovie: the atom tree, then each track's sample table and
// data references, with every chunk's data reference checked against the track's table.
#include "parsed_movie.h"

#include "caps.h"
#include "result_codes.h"
#include "reader.h"

namespace movie {
namespace {

// Null when either level is absent, so TrackSampleTable and TrackDataInfo need test only this one
// result before looking further down.
Atom* MediaInfo(Atom& trak) {
  Atom* mdia = trak.Find(FourCC("mdia"));
  return mdia ? mdia->Find(FourCC("minf")) : nullptr;
}

// Whether the track's media handler is a sound handler ('hdlr' subtype 'soun').
bool IsSoundTrack(const Atom& trak) { return TrackHandler(trak) == FourCC("soun"); }

// A track without a sample table keeps the default empty one, so the chunk loop has nothing to
// check. `where` names the file and track in the reasons that the readers and the check below
// give.
Result<Track> ReadTrack(Atom& trak, const std::string& where) {
  Track track;
  if (Atom* stbl = TrackSampleTable(trak)) {
    auto table = ReadSampleTable(*stbl, IsSoundTrack(trak), where);
    MOVIE_TRY(table);
    track.table = std::move(table).value();
  }
  auto refs = ReadDataRefs(TrackDataInfo(trak), where);
  MOVIE_TRY(refs);
  track.dataRefs = std::move(refs).value();
  // With no data references the chunks' indices have nothing to be checked against, so whatever
  // they hold is accepted.
  if (track.dataRefs.empty()) return track;
  for (const Chunk& chunk : track.table.chunks) {
    // Indices count from 1: with two references, 1 and 2 pass while 0 and 3 fail the whole track.
    if (chunk.dataRef == 0 || chunk.dataRef > track.dataRefs.size()) {
      return Fail(invalidDataRef, where + ": sample description refers to data reference " +
                                      std::to_string(chunk.dataRef) + " of " +
                                      std::to_string(track.dataRefs.size()));
    }
  }
  return track;
}

// The movie atom's tree, inflated once when it is compressed.
Result<Atom> ReadMovieTree(std::span<const uint8_t> bytes, const std::string& name) {
  auto moov = ParseAtom(bytes, name);
  MOVIE_TRY(moov);
  if (moov->type != FourCC("moov")) {
    return Fail(invalidMovie, name + ": atom '" + FourCCText(moov->type) + "' is not a movie atom");
  }
  auto inflated = InflateCompressedMovie(*moov, name);
  MOVIE_TRY(inflated);
  // Empty inflated bytes stand for a movie that was not compressed, and the tree already parsed is
  // the answer.
  if (inflated->empty()) return moov;
  auto tree = ParseAtom(*inflated, name + " (inflated)");
  MOVIE_TRY(tree);
  // Inflation happens a single time, so a tree that still holds a 'cmov' is refused rather than
  // unpacked again.
  if (tree->type != FourCC("moov") || tree->Find(FourCC("cmov"))) {
    return Fail(invalidMovie, name + ": compressed movie atom does not hold a plain movie atom");
  }
  return tree;
}

}  // namespace

Atom* TrackSampleTable(Atom& trak) {
  Atom* minf = MediaInfo(trak);
  return minf ? minf->Find(FourCC("stbl")) : nullptr;
}

Atom* TrackDataInfo(Atom& trak) {
  Atom* minf = MediaInfo(trak);
  return minf ? minf->Find(FourCC("dinf")) : nullptr;
}

uint32_t TrackHandler(const Atom& trak) {
  const Atom* mdia = trak.Find(FourCC("mdia"));
  // The size test covers the four bytes at 8 to 11 that are loaded; a shorter body gives 0, as a
  // missing atom does.
  const Atom* hdlr = mdia ? mdia->Find(FourCC("hdlr")) : nullptr;
  // version and flags, component type, then the handler's type
  return hdlr && hdlr->body.size() >= 12 ? LoadU32BE(hdlr->body.data() + 8) : 0;
}

SampleDescriptions TrackSampleDescriptions(const Atom& trak) {
  const Atom* mdia = trak.Find(FourCC("mdia"));
  const Atom* minf = mdia ? mdia->Find(FourCC("minf")) : nullptr;
  const Atom* stbl = minf ? minf->Find(FourCC("stbl")) : nullptr;
  const Atom* stsd = stbl ? stbl->Find(FourCC("stsd")) : nullptr;
  SampleDescriptions found;
  if (!stsd) return found;
  // version and flags, the count, then the entries, each with its size first
  ByteReader r(stsd->body);
  uint32_t count = 0, size = 0;
  if (!r.Skip(4) || !r.ReadU32BE(count) || count == 0) return found;
  // The size is read through a copy, leaving r at the start of the entry, so the span taken next
  // includes the size field. The count is stored only after that succeeds: a cut-off first entry
  // reports 0 entries. The span views the atom's bytes and must not outlive them.
  ByteReader peek = r;
  if (!peek.ReadU32BE(size) || !r.ReadSpan(size, found.first)) return found;
  found.count = count;
  return found;
}

Result<ParsedMovie> ParseMovieAtom(std::span<const uint8_t> atom, const std::string& name) {
  auto tree = ReadMovieTree(atom, name);
  MOVIE_TRY(tree);
  ParsedMovie movie;
  movie.name = name;
  movie.moov = std::move(tree).value();
  uint64_t chunks = 0;
  for (Atom& child : movie.moov.children) {
    if (child.type != FourCC("trak")) continue;
    // Tested before the next track is read, so exactly kMaxTracks tracks are accepted and one more
    // fails.
    if (movie.tracks.size() == kMaxTracks) {
      return Fail(memFullErr, name + ": the movie has more than " + std::to_string(kMaxTracks) +
                                  " tracks, more than this tool reads");
    }
    auto track = ReadTrack(child, name + ": track " + std::to_string(movie.tracks.size() + 1));
    MOVIE_TRY(track);
    // ReadSampleTable limits each track by itself; this sum limits the movie, so two tracks that
    // each pass can still fail together. It must be taken before the track is moved from below.
    chunks += track->table.chunks.size();
    if (chunks > kMaxChunks) {
      return Fail(memFullErr, name + ": the movie has more than " + std::to_string(kMaxChunks) +
                                  " chunks, more than this tool reads");
    }
    movie.tracks.push_back(std::move(track).value());
  }
  return movie;
}

}  // namespace movie
