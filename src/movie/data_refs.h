// A track's data references ('dinf'/'dref'): where its media live. A self reference ('alis' or
// 'url ' with flag 1) means the movie's data fork; an alias record names another file, which is
// looked for in the movie's folder.
#ifndef KESTRUNE_MOVIE_DATA_REFS_H
#define KESTRUNE_MOVIE_DATA_REFS_H

#include <cstdint>
#include <string>
#include <vector>

#include "atoms.h"
#include "result.h"

namespace movie {

struct DataRef {
  enum class Kind {
    kSelf,      // the movie's data fork
    kExternal,  // the file `fileName` in the movie's folder
    kUnusable,  // a reference we cannot follow; `problem` says why
  };
  Kind kind = Kind::kSelf;
  std::string fileName;
  std::string problem;
};

// The entries of the 'dref' inside `dinf`, in order (data reference index 1 first). A track
// without one gets nothing back: its media are in the data fork. Failures are invalidDataRef.
Result<std::vector<DataRef>> ReadDataRefs(const Atom* dinf, const std::string& where);

// Turns every entry of the 'dref' inside `dinf` into a self reference ('alis', flag 1), keeping
// their number so that the sample descriptions' indexes stay valid.
void MakeSelfReferences(Atom& dinf);

// Looks for `fileName` in `directory`: the exact name first, then one that differs only in the
// case of its letters A to Z. Only a plain name (no separator, no drive, not "..") of a file in
// that folder is found; a symbolic link only when its target lies in the same folder. The full
// path, or "" for nothing.
std::string FindInDirectory(const std::string& directory, const std::string& fileName);

}  // namespace movie

#endif
