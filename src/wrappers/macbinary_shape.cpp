// The MacBinary shape: one recogniser for every reader of MacBinary files. The forks lie whole in
// the file (after the 128-byte header and a secondary header where the header gives one, the
// data fork, then the resource fork, each padded to 128 bytes), so they are yielded as ranges.
//
// A header that passes the four classic tests is MacBinary to a classic reader. Writers bent the
// rest of the format in many ways (files padded to a block, a CRC left 0, a name of 64, a fork cut
// short), so the strict tests only rank the bid: a file that passes them all is checked
// MacBinary, one that bends a rule is plausible MacBinary, and the rules it bends are told.
#include <cinttypes>
#include <cstdio>

#include "macbinary.h"
#include "reader.h"
#include "result_codes.h"
#include "shapes.h"

namespace movie::shapes {
namespace {

uint64_t Padded(uint64_t length) { return (length + 127) & ~uint64_t{127}; }

// A resource fork starts with the offsets and lengths of its data and its map, which lie within
// the fork; the map holds at least its fixed fields.
constexpr uint64_t kResourceHeaderSize = 16;
constexpr uint64_t kSmallestResourceMap = 28;

Result<bool> LooksLikeResourceFork(Input& input, ByteRange fork) {
  if (fork.length == 0) return true;
  if (fork.length < kResourceHeaderSize) return false;
  uint8_t h[kResourceHeaderSize];
  MOVIE_TRY(input.ReadAt(fork.offset, h));
  const uint64_t dataOffset = LoadU32BE(h), mapOffset = LoadU32BE(h + 4);
  const uint64_t dataLength = LoadU32BE(h + 8), mapLength = LoadU32BE(h + 12);
  return dataOffset >= kResourceHeaderSize && dataOffset + dataLength <= fork.length &&
         mapLength >= kSmallestResourceMap && mapOffset >= kResourceHeaderSize &&
         mapOffset + mapLength <= fork.length;
}

std::string Hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

struct Reading {
  Bid bid = Bid::kNone;
  Forks forks;
  bool partsFillInput = false;  // the file ends after the last part, padded or not
};

// The input read as MacBinary: the forks, and the rules it bends; nothing when the header fails
// the classic tests.
Result<std::optional<Reading>> ReadHeaderAndLayout(Input& input) {
  const uint64_t size = input.size();
  if (size < MacBinaryHeaderSize) return std::optional<Reading>();
  MacBinaryHeader header;
  MOVIE_TRY(input.ReadAt(0, std::span(header.bytes)));
  if (!PassesMacBinaryTests(header)) return std::optional<Reading>();
  const unsigned char* h = header.bytes;
  Reading reading;
  std::vector<std::string>& notes = reading.forks.notes;

  const unsigned nameLength = h[MacBinaryNameLengthAt];
  if (nameLength > MacBinaryMaxNameLength)
    notes.push_back("a name of " + std::to_string(nameLength) + " characters (at most " +
                    std::to_string(MacBinaryMaxNameLength) + ")");
  if (h[MacBinaryFirstZeroAt] != 0 || h[MacBinarySecondZeroAt] != 0)
    notes.push_back("the bytes at 74 and 82 are not 0");
  // MacBinary I keeps no CRC: nothing confirms its header, though it bends no rule.
  bool confirmed = false;
  if (h[MacBinaryWriterVersionAt] >= MacBinaryFirstCrcWriterVersion) {
    const uint16_t stored = LoadU16BE(h + MacBinaryCrcAt);
    const uint16_t computed = MacBinaryCrc16(h, MacBinaryCrcAt);
    confirmed = stored == computed;
    if (!confirmed)
      notes.push_back("header CRC " + Hex16(stored) + ", computed " + Hex16(computed));
  }

  // The forks, each cut to what the file holds.
  const uint64_t dataAt = MacBinaryHeaderSize + Padded(SecondaryHeaderLength(header));
  const uint64_t dataLength = DataForkLength(header);
  const uint64_t resourceAt = dataAt + Padded(dataLength);
  const uint64_t resourceLength = ResourceForkLength(header);
  const auto cut = [&](const char* which, uint64_t at, uint64_t length) -> ByteRange {
    const uint64_t there = at >= size ? 0 : std::min(length, size - at);
    if (there < length)
      notes.push_back(std::string("the ") + which + " fork is cut short: " + std::to_string(there) +
                      " of " + std::to_string(length) + " bytes");
    return {there == 0 ? std::min(at, size) : at, there};
  };
  reading.forks.data = cut("data", dataAt, dataLength);
  reading.forks.resource = cut("resource", resourceAt, resourceLength);

  // The file ends after the last part, padded or not.
  const uint64_t parts[] = {dataLength, resourceLength, CommentLength(header)};
  uint64_t end = dataAt;
  uint64_t unpadded = dataAt;
  for (uint64_t part : parts) {
    if (part == 0) continue;
    unpadded = end + part;
    end += Padded(part);
  }
  reading.partsFillInput = unpadded <= size && size <= end;
  if (size > end) notes.push_back(std::to_string(size - end) + " bytes after the forks");
  if (size < unpadded && notes.empty()) notes.push_back("the file ends inside its last part");

  auto forkLooksRight = LooksLikeResourceFork(input, reading.forks.resource);
  MOVIE_TRY(forkLooksRight);
  if (!*forkLooksRight) notes.push_back("its resource fork does not start as a resource fork does");

  reading.bid = notes.empty() && confirmed ? Bid::kChecked : Bid::kPlausible;
  MacFileInfo& info = reading.forks.info;
  info.name.assign(reinterpret_cast<const char*>(h + MacBinaryNameAt),
                   std::min<unsigned>(nameLength, MacBinaryMaxNameLength + 1));
  info.type = LoadU32BE(h + MacBinaryTypeAt);
  info.creator = LoadU32BE(h + MacBinaryCreatorAt);
  info.finderFlags = static_cast<uint16_t>((h[MacBinaryFlagsHighAt] << 8) | h[MacBinaryFlagsLowAt]);
  info.created = MacBinaryCreationDate(header);
  info.modified = MacBinaryModificationDate(header);
  return std::optional<Reading>(std::move(reading));
}

Result<Bid> BidMacBinary(Input& input) {
  auto reading = ReadHeaderAndLayout(input);
  MOVIE_TRY(reading);
  return *reading ? (*reading)->bid : Bid::kNone;
}

Result<Forks> ReadMacBinary(Input& input, ForkSink&) {
  auto reading = ReadHeaderAndLayout(input);
  MOVIE_TRY(reading);
  if (!*reading) return Fail(invalidMovie, input.name() + ": not a MacBinary file");
  return std::move((*reading)->forks);
}

}  // namespace

Result<bool> MacBinaryPartsFillInput(Input& input) {
  auto reading = ReadHeaderAndLayout(input);
  MOVIE_TRY(reading);
  return *reading && (*reading)->partsFillInput;
}

const InputShape kMacBinaryShape = {"MacBinary", BidMacBinary, ReadMacBinary};

}  // namespace movie::shapes
