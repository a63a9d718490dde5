// Turning a whole-file archive (BinHex 4.0, AppleSingle) into the two-file shape beside it, and
// consuming a resource fork once a movie has been made from it. Every file is written under a
// temporary name of its own, synced, and only then given its name without replacing anything,
// so that a kill or a full disk leaves the user's files as they were.
#ifndef KESTRUNE_MOVIE_SHAPES_TWO_FILES_H
#define KESTRUNE_MOVIE_SHAPES_TWO_FILES_H

#include <string>

#include "result.h"

namespace movie::shapes {

// Decodes the archive at `archive` into `dataFork` and `companion`, both new. false when the
// file is no archive of these kinds (MacBinary is the driver's own), and then nothing is
// written. dupFNErr when either name is taken; on any failure nothing written here is left.
Result<bool> DecodeArchive(const std::string& archive, const std::string& dataFork,
                           const std::string& companion);

// After a movie was made from the resource fork in `path`: removes the file, or, where it is an
// AppleDouble or AppleSingle file that carries more than the resource fork (Finder info, a
// comment, a data fork), rewrites it without its resource fork entry, so that nothing but the
// fork used goes.
Status ConsumeResourceFork(const std::string& path);

}  // namespace movie::shapes

#endif
