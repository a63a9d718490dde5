// The toolbox's parsed movie: the movie atom as a tree of atoms (every atom kept byte for byte),
// its tracks with the byte range of every chunk, and its data references. The API edge parses
// a movie atom into a MovieModel when a movie is opened and hands it to the flattener.
#ifndef KESTRUNE_MOVIE_MOVIE_MODEL_H
#define KESTRUNE_MOVIE_MOVIE_MODEL_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "result.h"

namespace movie {

// Where a movie's media live, for flattening: the data fork file and the movie's folder (for
// external data references).
struct MediaSource {
  std::string dataForkPath;
  std::string movieDirectory;
};

// The parsed movie atom (atom tree + tracks + data references). The API edge only holds it and
// passes it on; the parser's own type (parsed_movie.h) derives from it.
class MovieModel {
 public:
  virtual ~MovieModel() = default;
  MovieModel(const MovieModel&) = delete;
  MovieModel& operator=(const MovieModel&) = delete;

 protected:
  MovieModel() = default;
};

// Parses a complete 'moov' atom (its header included); inflates a compressed movie atom
// ('cmov'). `name` starts every reason ("clip.qtr: ..."). Failures: invalidMovie for a damaged
// atom tree, invalidSampleTable for damaged sample tables, invalidDataRef for a damaged data
// reference, memFullErr for a compressed movie atom that states an unreasonable size.
// The sample tables are checked against the size of the media file when flattening.
Result<std::unique_ptr<MovieModel>> ParseMovieAtom(std::span<const uint8_t> atom,
                                                   const std::string& name);

// Called now and then while flattening: bytes of media copied so far, and in all.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// Writes the flattened movie at outputPath: written under a temporary name beside it and
// renamed into place only when complete, replacing an older file of that name. On failure
// nothing is left at the temporary name and an older output stays as it was.
// The media files are opened here and closed before the rename, so the output may be the
// movie's own data fork as long as the caller does not hold that file open itself.
// couldNotResolveDataRef when an external data reference names a file that is not there;
// invalidSampleTable when a chunk starts outside its media file.
Status FlattenMovieTo(const MovieModel& movie, const MediaSource& media,
                      const std::string& outputPath, const ProgressFn& progress);

}  // namespace movie

#endif
