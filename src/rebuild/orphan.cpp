// The orphan's data fork (see orphan.h).
#include "orphan.h"

#include <new>

#include "reasons.h"
#include "result_codes.h"
#include "scan.h"

namespace movie::rebuild {

Result<std::vector<uint8_t>> ReadWhole(const pipeline::Slices& slices, uint64_t cap, const std::string& name) {
  // The size is checked before the file is opened or memory is taken, so a fork over the cap costs
  // neither.
  if (slices.size() > cap)
    return Fail(memFullErr, name + ": " + LargerThanCap("a data fork", slices.size(), cap, "rebuilds"));
  auto file = slices.Open();
  MOVIE_TRY(file);
  std::vector<uint8_t> bytes;
  // A fork within the cap may still not fit in memory; the exception becomes a failed Result like
  // the other errors here.
  try {
    bytes.resize(static_cast<std::size_t>(slices.size()));
  } catch (const std::bad_alloc&) {
    return Fail(memFullErr, name + ": " + NotEnoughMemoryToRead("the data fork"));
  }
  MOVIE_TRY(file->ReadExactAt(0, bytes));
  return bytes;
}

Result<std::vector<uint8_t>> ReadDataFork(const std::string& path) {
  auto whole = pipeline::Slices::WholeFile(path);
  MOVIE_TRY(whole);
  return ReadWhole(*whole, kMaxDataForkSize, BaseName(path));
}

Result<OrphanFork> ReadOrphanFork(const std::string& path) {
  OrphanFork orphan;
  // A wrapper's one file, whose data fork lies in place in it (not decoded into a scratch file),
  // and in which the conversion found no movie.
  auto found = pipeline::Recognise(path);
  // A failed recognition is not an error: it falls through to reading the file as it stands.
  // Testing found first also guards the accesses after it.
  if (found && found->kind == pipeline::Recognised::Kind::kNothing && !found->file.wrappers.empty() &&
      found->file.scratch.empty() && !found->file.data.view) {
    auto bytes = ReadWhole(found->file.data, kMaxDataForkSize, BaseName(path));
    MOVIE_TRY(bytes);
    orphan.bytes = std::move(*bytes);
    orphan.slices = found->file.data;
    orphan.wrapper = found->file.wrappers;
    // Set for wrapped files alone, since the type comes from the wrapper's file information.
    orphan.movieType = found->file.info.type == pipeline::kMovieFileType;
    return orphan;
  }
  // A plain file keeps the defaults: an empty wrapper and movieType false.
  auto whole = pipeline::Slices::WholeFile(path);
  MOVIE_TRY(whole);
  auto bytes = ReadWhole(*whole, kMaxDataForkSize, BaseName(path));
  MOVIE_TRY(bytes);
  orphan.bytes = std::move(*bytes);
  orphan.slices = std::move(*whole);
  return orphan;
}

}  // namespace movie::rebuild
