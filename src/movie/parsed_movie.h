// The parsed movie behind MovieModel: the movie atom tree (inflated when it was compressed),
// and for each of its tracks, in order, the chunks and data references.
#ifndef KESTRUNE_MOVIE_PARSED_MOVIE_H
#define KESTRUNE_MOVIE_PARSED_MOVIE_H

#include <string>
#include <vector>

#include "atoms.h"
#include "data_refs.h"
#include "movie_model.h"
#include "sample_table.h"

namespace movie {

struct Track {
  SampleTable table;
  std::vector<DataRef> dataRefs;  // empty: the media are in the data fork
};

class ParsedMovie : public MovieModel {
 public:
  std::string name;
  Atom moov;
  std::vector<Track> tracks;  // one per 'trak' of moov, in order
};

// The sample table and data information of a track, or null where the track has none.
Atom* TrackSampleTable(Atom& trak);
Atom* TrackDataInfo(Atom& trak);

}  // namespace movie

#endif
