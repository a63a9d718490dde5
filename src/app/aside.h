// Moving a data fork aside as its backup, so that its movie can be written under its name or
// beside it: the checks that nothing of the user's is in the way, and the rename. The conversion
// of two files and the rebuild both go this way.
#ifndef KESTRUNE_APP_ASIDE_H
#define KESTRUNE_APP_ASIDE_H

#include <string>

#include "file_names.h"

namespace aside {

// Whether nothing is in the output's way: no file has its name, or the file there is the input
// itself under another spelling ("clip.MOV" written as "clip.mov" where case is not told apart).
bool OutputIsFree(const pipeline::FileName& input, const pipeline::FileName& output);

// Renames the file to its backup name, never over a file there; "" once done, else why not
// ("clip.bak already exists; move it away and try again").
std::string MoveAside(const pipeline::FileName& file, const pipeline::FileName& backup);

}  // namespace aside

#endif
