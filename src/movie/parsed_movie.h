// The parsed movie: the movie atom tree (inflated when it was compressed), and for each of its
// tracks, in order, the chunks and data references. The API edge parses a movie atom into one
// when a movie is opened and hands it to the flattener.
#ifndef KESTRUNE_MOVIE_PARSED_MOVIE_H
#define KESTRUNE_MOVIE_PARSED_MOVIE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "atoms.h"
#include "data_refs.h"
#include "result.h"
#include "sample_table.h"

namespace movie {

struct Track {
  SampleTable table;
  std::vector<DataRef> dataRefs;  // empty: the media are in the data fork
};

struct ParsedMovie {
  std::string name;  // starts every reason: "clip.qtr: ..."
  Atom moov;
  std::vector<Track> tracks;  // one per 'trak' of moov, in order
};

// Parses a complete 'moov' atom (its header included); inflates a compressed movie atom
// ('cmov'). `name` starts every reason ("clip.qtr: ..."). Failures: invalidMovie for a damaged
// atom tree, invalidSampleTable for damaged sample tables, invalidDataRef for a damaged data
// reference, memFullErr for a compressed movie atom that states an unreasonable size.
// The sample tables are checked against the size of the media file when flattening.
Result<ParsedMovie> ParseMovieAtom(std::span<const uint8_t> atom, const std::string& name);

// The sample table and data information of a track, or null where the track has none.
Atom* TrackSampleTable(Atom& trak);
Atom* TrackDataInfo(Atom& trak);

// The type of a track's media handler ('vide', 'soun'), or 0 where it has none.
uint32_t TrackHandler(const Atom& trak);
// The first sample description entry of a track, whole (its size field first), and how many
// entries its table holds; empty where it has none.
struct SampleDescriptions {
  uint32_t count = 0;
  std::span<const uint8_t> first;
};
SampleDescriptions TrackSampleDescriptions(const Atom& trak);

}  // namespace movie

#endif
