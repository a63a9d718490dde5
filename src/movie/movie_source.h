// Where a movie's description comes from: the movie atom at the top of a data fork, or a 'moov'
// resource of the resource fork beside it, and which of the two makes the movie.
#ifndef KESTRUNE_MOVIE_MOVIE_SOURCE_H
#define KESTRUNE_MOVIE_MOVIE_SOURCE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file.h"
#include "resource_fork.h"
#include "result.h"

namespace movie {

// The resource id a movie atom taken from the data fork is reported under.
constexpr int16_t kMovieInDataForkResID = -1;

// A movie atom as found, with where it came from.
struct FoundMovie {
  std::vector<uint8_t> atom;
  std::string sourceName;  // for reasons: the resource fork's holder or the data fork's name
  int16_t id = kMovieInDataForkResID;
  std::string resourceName = {};
  bool fromCompanion = false;
};

// The top-level 'moov' atom of the data fork, header included, or nothing when the data fork
// holds none. Walks the top-level atoms: size 0 runs to the end of the file, size 1 has a 64-bit
// size after the type; the walk ends at the first header that cannot be an atom.
Result<std::optional<std::vector<uint8_t>>> ReadDataForkMovieAtom(File& file);

// Whether the data fork's top-level atoms hold a media atom ('mdat') with bytes in it: the media
// of a movie whose description went with its resource fork.
bool HoldsMediaAtom(File& file);

// The bytes of a 'moov' resource, as a found movie named forkName.
Result<FoundMovie> MovieFromResource(const ResourceFork& fork, const Resource& resource,
                                     const std::string& forkName);

// The movie a data fork and its resource fork (null for none) make. A data fork that holds a
// complete movie of its own is that movie, whatever lies beside it: players of the time read a
// companion only for a data fork without a movie atom, and so a finished movie is never rebuilt
// from a stale companion. Else the first 'moov' resource, else the data fork's movie atom even
// when it is damaged (so that its reason is told); nothing when neither holds one.
Result<std::optional<FoundMovie>> ChooseMovieAtom(File& dataFork, const ResourceFork* fork,
                                                  const std::string& forkName);

}  // namespace movie

#endif
