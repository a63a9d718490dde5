// Rebuilding a movie from its data fork alone: what a sibling movie lends. A sibling is any
// complete movie made by the same program; its movie atom tells the time scales, frame rate,
// depth and colour table of its video and the description of its sound.
#ifndef KESTRUNE_MOVIE_REBUILD_SIBLING_H
#define KESTRUNE_MOVIE_REBUILD_SIBLING_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frames.h"
#include "result.h"
#include "walker.h"

namespace movie {
class File;
class ResourceFork;
}  // namespace movie

namespace movie::rebuild {

// Its video's description (codec, picture size, depth, colour table id), and:
struct SiblingVideo : VideoDescription {
  std::vector<uint8_t> colorTable;  // the bytes after the description, when the id is 0
  uint32_t timeScale = 0;
  std::vector<uint32_t> frameDurations;  // every frame's, in timeScale
};

struct SiblingSound {
  std::vector<uint8_t> description;  // the whole sample description entry
  SoundFormat format;
};

struct Sibling {
  std::string name;
  uint32_t timeScale = 0;  // the movie's
  std::optional<SiblingVideo> video;
  std::optional<SiblingSound> sound;
};

// What the movie atom lends (parsed with movie::ParseMovieAtom).
Result<Sibling> ReadSibling(std::span<const uint8_t> moov, const std::string& name);

// The sibling of a data fork and its resource fork (or none; forkName names it), read as the
// toolbox reads a movie: the data fork's own movie first; nothing when neither holds one.
Result<std::optional<Sibling>> ReadSiblingForks(File& dataFork, const ResourceFork* fork,
                                                const std::string& forkName);

// The sibling at path, read as the toolbox reads a movie: the movie atom of its data fork when
// that is a complete movie, else the 'moov' resource of its .qtr companion. invalidMovie when
// neither holds a movie.
Result<Sibling> ReadSiblingFile(const std::string& path);

}  // namespace movie::rebuild

#endif
