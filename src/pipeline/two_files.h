// Consuming a resource fork that lay beside its data fork once a movie has been made from it. A
// rewritten file is written under a temporary name of its own, synced, and only then put in
// place, so that a kill or a full disk leaves the user's files as they were.
#ifndef KESTRUNE_MOVIE_SHAPES_TWO_FILES_H
#define KESTRUNE_MOVIE_SHAPES_TWO_FILES_H

#include <string>

#include "result.h"

namespace movie::shapes {

// After a movie was made from the resource fork in `path`: removes the file, or, where it is an
// AppleDouble or AppleSingle file that carries more than the resource fork (Finder info, a
// comment, a data fork), rewrites it without its resource fork entry, so that nothing but the
// fork used goes.
Status ConsumeResourceFork(const std::string& path);

}  // namespace movie::shapes

#endif
