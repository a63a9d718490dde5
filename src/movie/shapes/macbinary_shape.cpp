// The MacBinary shape: an adapter over the MacBinary unpacker's header tests. The forks lie
// whole in the file (data after the 128-byte header, resource after the data padded to 128), so
// they are yielded as ranges. A data fork of length 0 is allowed: the movie then lives whole in
// the resource fork.
#include "macbinary.h"
#include "movies.h"
#include "reader.h"
#include "shapes/shapes.h"

namespace movie::shapes {
namespace {

// The header when the file is plausibly MacBinary, else nothing.
Result<std::optional<MacBinaryHeader>> PlausibleHeader(Input& input) {
  if (input.size() < MacBinaryHeaderSize) return std::optional<MacBinaryHeader>();
  MacBinaryHeader header;
  MOVIE_TRY(input.ReadAt(0, std::span(header.bytes)));
  if (!IsPlausibleMacBinaryHeader(header, input.size())) return std::optional<MacBinaryHeader>();
  return std::optional<MacBinaryHeader>(header);
}

Result<Bid> BidMacBinary(Input& input) {
  auto header = PlausibleHeader(input);
  MOVIE_TRY(header);
  if (!*header) return Bid::kNone;
  return HasMatchingMacBinaryCrc(**header) ? Bid::kChecked : Bid::kPlausible;
}

Result<Forks> ReadMacBinary(Input& input, ForkSink&) {
  auto header = PlausibleHeader(input);
  MOVIE_TRY(header);
  if (!*header) return Fail(invalidMovie, input.name() + ": not a MacBinary file");
  const MacBinaryHeader& hd = **header;
  const unsigned char* h = hd.bytes;
  Forks forks;
  forks.data = {MacBinaryHeaderSize, DataForkLength(hd)};
  forks.resource = {ResourceForkOffset(hd), ResourceForkLength(hd)};
  forks.info.name.assign(reinterpret_cast<const char*>(h + MacBinaryNameAt),
                         h[MacBinaryNameLengthAt]);
  forks.info.type = LoadU32BE(h + MacBinaryTypeAt);
  forks.info.creator = LoadU32BE(h + MacBinaryCreatorAt);
  forks.info.finderFlags =
      static_cast<uint16_t>((h[MacBinaryFlagsHighAt] << 8) | h[MacBinaryFlagsLowAt]);
  return forks;
}

}  // namespace

const InputShape kMacBinaryShape = {"MacBinary", BidMacBinary, ReadMacBinary};

}  // namespace movie::shapes
