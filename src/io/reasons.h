// The reasons that more than one module gives, each worded here once.
#ifndef KESTRUNE_IO_REASONS_H
#define KESTRUNE_IO_REASONS_H

#include <cstdint>
#include <string>

namespace movie {

// "clip.mov: already exists", for a file that was to be made new.
std::string AlreadyExists(const std::string& name);

// "clip.bak already exists; move it away and try again", with what more there is to say before
// the advice: InTheWay("clip.mov", " and is not the file converted").
std::string InTheWay(const std::string& name, const std::string& more = "");

// "no movie: no resource fork found beside clip.mov (looked for clip.qtr, ._clip.mov) and the
// data fork holds no movie atom".
std::string NoResourceForkBeside(const std::string& dataForkName, const std::string& places);

// "resource fork of 67108865 bytes is larger than the 64 MiB this tool reads": what stated a
// size past a named cap (whole MiB), and what the tool does with such bytes.
std::string LargerThanCap(const std::string& what, uint64_t size, uint64_t cap,
                          const std::string& does = "reads");

// "the movie could not be written (clip.bin is as it was)": a failure that left the input as it was.
std::string AsItWas(const std::string& reason, const std::string& input);

// "not enough memory to read the resource fork".
std::string NotEnoughMemoryToRead(const std::string& what);

// "clip.mov could not be renamed to clip.bak: permission denied".
std::string CouldNotRename(const std::string& from, const std::string& to, const std::string& why);

// "clip.mov is the movie already; clip.bak and clip.qtr beside it are kept, and may be deleted
// once it plays": a finished movie beside what it may have been made from, none of which goes.
std::string KeptBesideMovie(const std::string& movie, const std::string& kept);

}  // namespace movie

#endif
