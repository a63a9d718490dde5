// Where a movie's description comes from (see movie_source.h).
#include "movie_source.h"

#include <new>

#include "atoms.h"
#include "caps.h"
#include "reasons.h"
#include "result_codes.h"
#include "parsed_movie.h"
#include "reader.h"

namespace movie {
namespace {

// The same four-character code names the atom in the data fork and the resource type in the
// resource fork.
constexpr uint32_t kMovieType = FourCC("moov");

// size bytes of the file from offset; memFullErr when they do not fit in memory.
Result<std::vector<uint8_t>> ReadAt(File& file, uint64_t offset, std::size_t size) {
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return Fail(memFullErr, BaseName(file.path()) + ": " +
                                NotEnoughMemoryToRead(std::to_string(size) + " bytes"));
  }
  MOVIE_TRY(file.ReadExactAt(offset, bytes));
  return bytes;
}

// Top-level atoms looked at for an 'mdat' before the data fork is taken for something else.
constexpr int kMaxTopLevelAtoms = 1024;

}  // namespace

Result<std::optional<std::vector<uint8_t>>> ReadDataForkMovieAtom(File& file) {
  const std::string name = BaseName(file.path());
  auto fileSize = file.Size();
  MOVIE_TRY(fileSize);
  uint64_t pos = 0;
  // An atom that reaches past the end leaves the loop before pos moves, so pos stays within the
  // file and the unsigned subtraction cannot wrap.
  while (*fileSize - pos >= kAtomHeaderSize) {
    const uint64_t available = *fileSize - pos;
    auto bytes = ReadAt(file, pos, available >= kLargeAtomHeaderSize
                                       ? kLargeAtomHeaderSize
                                       : kAtomHeaderSize);
    MOVIE_TRY(bytes);
    AtomHeader header;
    if (DecodeAtomHeader(*bytes, available, header) != AtomHeaderCheck::kOk) break;
    const uint64_t size = header.size;
    const uint32_t type = header.type;
    // Any other atom that overruns the file just ends the walk with nothing found. An overrunning
    // movie atom is an error, which ChooseMovieAtom holds back while a resource may still supply
    // the movie.
    if (size > *fileSize - pos) {
      if (type != kMovieType) break;
      return Fail(invalidMovie, name + ": movie atom runs past the end of the file");
    }
    if (type == kMovieType) {
      // The size is read from the file, so it is held to the cap before ReadAt allocates that
      // much.
      if (size > kMaxMetadataSize)
        return Fail(memFullErr,
                    name + ": " + LargerThanCap("movie atom", size, kMaxMetadataSize));
      auto atom = ReadAt(file, pos, static_cast<std::size_t>(size));
      MOVIE_TRY(atom);
      return std::optional<std::vector<uint8_t>>(std::move(atom).value());
    }
    pos += size;
  }
  return std::optional<std::vector<uint8_t>>();
}

Result<FoundMovie> MovieFromResource(const ResourceFork& fork, const Resource& resource,
                                     const std::string& forkName) {
  auto data = fork.Data(resource);
  MOVIE_TRY(data);
  return FoundMovie{std::vector<uint8_t>(data->begin(), data->end()), forkName, resource.id,
                    resource.name.value_or(""), true};
}

Result<std::optional<FoundMovie>> ChooseMovieAtom(File& dataFork, const ResourceFork* fork,
                                                  const std::string& forkName) {
  const std::string dataName = BaseName(dataFork.path());
  auto atom = ReadDataForkMovieAtom(dataFork);
  // This parse is only a trial of whether the atom is complete. Its model is dropped and the
  // caller parses the chosen bytes again.
  if (atom.ok() && *atom && ParseMovieAtom(**atom, dataName).ok())
    return std::optional<FoundMovie>(FoundMovie{.atom = std::move(**atom), .sourceName = dataName});
  // A resource is taken without a trial parse, so damage inside it shows only when the caller
  // parses it.
  if (const Resource* resource = fork ? fork->First(kMovieType) : nullptr) {
    auto found = MovieFromResource(*fork, *resource, forkName);
    MOVIE_TRY(found);
    return std::optional<FoundMovie>(std::move(found).value());
  }
  // Only now, with no resource to fall back on, does a failure to read the data fork count. An
  // atom that was read but did not parse is handed on, and the caller's own parse gives the
  // reason.
  MOVIE_TRY(atom);
  if (*atom) return std::optional<FoundMovie>(FoundMovie{.atom = std::move(**atom), .sourceName = dataName});
  return std::optional<FoundMovie>();
}

// Answers false for every failure to read or decode as well. The first 'mdat' decides: one of just
// a header gives false, even if another follows.
bool HoldsMediaAtom(File& data) {
  auto whole = data.Size();
  if (!whole) return false;
  const uint64_t size = *whole;
  uint64_t at = 0;
  for (int i = 0; i < kMaxTopLevelAtoms && size - at >= kAtomHeaderSize; ++i) {
    uint8_t bytes[kLargeAtomHeaderSize] = {};
    const std::size_t want = size - at >= sizeof bytes ? sizeof bytes : kAtomHeaderSize;
    if (!data.ReadExactAt(at, std::span<uint8_t>(bytes, want)).ok()) return false;
    AtomHeader header;
    if (DecodeAtomHeader(std::span<const uint8_t>(bytes, want), size - at, header) !=
        AtomHeaderCheck::kOk)
      return false;
    // Media that hold bytes: to the end of the file (size 0), or past their header.
    if (header.type == FourCC("mdat"))
      return header.size == 0 ? size - at > header.headerSize : header.size > header.headerSize;
    // An atom of size 0 runs to the end of the file, so no 'mdat' can follow it; adding 0 would
    // also leave the walk standing still.
    if (header.size == 0 || header.size > size - at) return false;
    at += header.size;
  }
  return false;
}

}  // namespace movie
