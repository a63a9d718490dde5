// What an interrupted run left beside its input serves again only where it provably comes from
// this input: a flattened output counts as written when it is exactly what flattening the forks
// writes now.
#ifndef KESTRUNE_PIPELINE_RESUME_H
#define KESTRUNE_PIPELINE_RESUME_H

#include <string>

#include "parsed_movie.h"
#include "pipeline.h"

namespace pipeline {

// Whether the file at outputPath is what flattening the file's forks writes: the same length,
// and the same bytes before the media (file type, movie atom, media header), which name every
// chunk's place. false, never a failure, when the forks make no movie or read from files of
// their own (external media), which this cannot vouch for, and when outputPath is a link or
// leads elsewhere: a movie kept in another place is not the output, whatever it holds.
// What the check reads of an output found there: its length and the bytes before the media,
// enough where nothing of the user's goes on its strength (an image's movie, -o, --keep); or
// every byte, compared with the media where they lie, before the input or a backup, companion
// or sidecar is removed (a copy cut short and padded has the right length and head).
enum class Proof { kLayout, kEveryByte };
bool IsFlattenedFrom(const MacFile& file, const std::string& outputPath,
                     Proof proof = Proof::kLayout);
// The same for a movie already parsed (a rebuilt one) whose media lie in data.
bool IsMovieFlattenedFrom(const movie::ParsedMovie& parsed, movie::File& data,
                          const std::string& outputPath, Proof proof = Proof::kLayout);

// Whether a chunk of the track lies in the movie's data fork.
bool ReadsDataFork(const movie::Track& track, const movie::Chunk& chunk);

// What the movie of a file's forks, as the toolbox makes it, reads of them: its description
// from the resource fork (not from a movie of the data fork's own), and whether a data fork
// that holds bytes is left out of it, every chunk lying in other files (external media). Where
// the forks make no movie, the resource fork counts as read and the data fork as not left out.
struct ForksRead {
  bool resourceFork = true;
  bool dataForkLeftOut = false;
};
ForksRead ForksTheMovieReads(const MacFile& file);

}  // namespace pipeline

#endif
