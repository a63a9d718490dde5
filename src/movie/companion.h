// The .qtr companion: the file beside a data fork that holds its raw resource fork (or an
// AppleDouble file of it), named after the data fork. The one rule for its name and the one
// lookup of it, for the toolbox's OpenMovieFile and for every layer that looks for it.
#ifndef KESTRUNE_MOVIE_COMPANION_H
#define KESTRUNE_MOVIE_COMPANION_H

#include <optional>
#include <string>
#include <vector>

namespace movie {

// The companion's name: the data fork's name with its extension (at most three characters
// after the last '.') replaced by "qtr", or ".qtr" appended when it has none.
std::string CompanionName(const std::string& dataForkPath);

// Whether `found`, a name beside the data fork that matches a place named after its stem
// (clip.qtr, clip.rsrc) only ignoring case, is another file's: another entry of the folder
// (`entries`, the data fork listed among them) carries found's stem exactly, as CLIP.QTR is
// CLIP.MOV's where CLIP.MOV lies beside clip.mov. The one rule for every place of that kind.
bool StemClaimedByAnother(const std::string& found, const std::string& dataForkName,
                          const std::vector<std::string>& entries);

// The companion's path: the exact spelling when it is there, else an entry of the data fork's
// folder whose name matches ignoring the case of A to Z and is not another file's
// (StemClaimedByAnother; the first in byte order, should several be left); nothing when there is
// none. Whatever is there is taken, so that a folder of that name is reported as what it is.
std::optional<std::string> FindCompanion(const std::string& dataForkPath);

}  // namespace movie

#endif
