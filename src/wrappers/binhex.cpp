// The BinHex 4.0 decoder (see binhex.h), in one pass over the input with bounded buffers,
// whatever the size of the forks. Each piece of text read goes through three steps, each a loop
// over the whole piece rather than a call per character: the BinHex characters are gathered,
// white space dropped without a branch per character, up to the first character that ends the
// data; every four of them become three bytes through tables; the bytes are expanded from the
// run-length code (runs by filling) and laid out as the header, the forks and their CRCs, each
// fork going to the sink in pieces of 1 MiB.
#include "binhex.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "reasons.h"
#include "result_codes.h"
#include "reader.h"
#include "caps.h"
#include "crc.h"

namespace movie::shapes {
namespace {

constexpr char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
constexpr uint8_t kRunMarker = 0x90;
constexpr std::size_t kFixedHeaderSize = 1 + 4 + 4 + 2 + 4 + 4;  // version to resource length
constexpr std::size_t kCrcSize = 2;
constexpr std::size_t kMaxHeaderSize = 1 + kBinHexMaxNameLength + kFixedHeaderSize + kCrcSize;
// A header is looked for within this many characters after an opening ':'.
constexpr uint64_t kMaxHeaderText = 4096;
// The input is read in pieces of these sizes: small while looking for a header, larger while
// decoding the forks; decoded fork bytes go to the sink in pieces of kForkPieceSize.
constexpr std::size_t kProbeChunkSize = 512;
constexpr std::size_t kDecodeChunkSize = 64u << 10;
constexpr std::size_t kForkPieceSize = 1u << 20;
// The most bytes one byte of the run-length coded stream can stand for. 0x90 n repeats the byte
// before it until it stands n times, and a run may follow a run (X 0x90 255 0x90 255 ...), each
// further 0x90 255 adding 254 bytes for two: 127 a byte, more than a literal (1) or a first run
// (255 for three) gives. Four characters give three bytes of the stream, so T characters stand
// for at most 127 * 3T / 4 bytes (about 95 a character).
constexpr uint64_t kMaxBytesPerStreamByte = 127;
// Encoders that pad the last group of four characters leave up to two zero bytes past the end.
constexpr std::size_t kMaxTrailingPadding = 2;
// Characters are gathered in blocks of this many, a block's stop checked once.
constexpr std::size_t kGatherBlock = 64;

// What a text byte is to the decoder: one of the 64 characters (its 6-bit value), white space
// (kSkip), or the end of the data, a ':' or a byte that is not BinHex (kStop).
constexpr uint8_t kSkip = 0x40;
constexpr uint8_t kStop = 0x80;

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> classes{};
  for (auto& c : classes) c = kStop;
  for (int i = 0; kAlphabet[i] != '\0'; ++i)
    classes[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  classes[' '] = classes['\t'] = classes['\r'] = classes['\n'] = kSkip;
  return classes;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

// kBits[k][c]: the 6-bit value of character c placed as the k-th of a group of four in the 24
// bits the group stands for (zero for bytes that are not characters: those never get here).
using BitsTable = std::array<std::array<uint32_t, 256>, 4>;
constexpr BitsTable MakeBits() {
  BitsTable bits{};
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 256; ++c)
      bits[k][c] = kClasses[c] < kSkip ? uint32_t{kClasses[c]} << (18 - 6 * k) : 0;
  }
  return bits;
}
constexpr BitsTable kBits = MakeBits();

uint16_t Crc16(uint16_t crc, const uint8_t* bytes, std::size_t count) {
  return movie::Crc16Xmodem(crc, bytes, count);
}

// The input's bytes, read in pieces through the bounded reader: one byte at a time, or the rest
// of the piece at hand.
class Chunked {
 public:
  Chunked(Input& input, uint64_t start, uint64_t end, std::size_t chunkSize)
      : input_(input), start_(start), end_(std::min(end, input.size())), chunkSize_(chunkSize) {}

  // The next byte; false at the end, or when a read failed (error() then says why).
  bool Next(uint8_t& out) { return reader_.ReadU8(out) || (Refill() && reader_.ReadU8(out)); }
  // The bytes up to the end of the piece at hand (reading the next piece when none are left);
  // false at the end, or when a read failed.
  bool NextPiece(std::span<const uint8_t>& out) {
    return (reader_.remaining() > 0 || Refill()) && reader_.ReadSpan(reader_.remaining(), out);
  }
  // The offset of the byte Next gives next.
  uint64_t position() const { return start_ + reader_.position(); }
  const std::optional<Error>& error() const { return error_; }

 private:
  bool Refill() {
    start_ += reader_.size();
    reader_ = ByteReader();
    if (start_ >= end_) return false;
    buffer_.resize(static_cast<std::size_t>(std::min<uint64_t>(chunkSize_, end_ - start_)));
    auto read = input_.ReadAt(start_, buffer_);
    if (!read) {
      error_ = std::move(read).error();
      return false;
    }
    reader_ = ByteReader(buffer_);
    return true;
  }

  Input& input_;
  uint64_t start_;
  uint64_t end_;
  std::size_t chunkSize_;
  std::vector<uint8_t> buffer_;
  ByteReader reader_;
  std::optional<Error> error_;
};

// Copies the BinHex characters of text to out (which has room for text.size() more), dropping
// white space, up to the first byte that ends the data. Returns that byte's index, or
// text.size() when there is none; count is what was copied.
std::size_t GatherCharacters(std::span<const uint8_t> text, uint8_t* out, std::size_t& count) {
  count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t block = std::min(text.size() - i, kGatherBlock);
    uint8_t seen = 0;
    std::size_t n = count;
    for (std::size_t j = 0; j < block; ++j) {
      const uint8_t c = text[i + j];
      const uint8_t cls = kClasses[c];
      out[n] = c;
      n += cls < kSkip;
      seen |= cls;
    }
    if ((seen & kStop) == 0) {
      count = n;
      i += block;
      continue;
    }
    for (;; ++i) {  // the block again, up to its stop
      const uint8_t cls = kClasses[text[i]];
      if (cls & kStop) return i;
      if (cls < kSkip) out[count++] = text[i];
    }
  }
  return text.size();
}

enum class Part { kHeader, kData, kDataCrc, kResource, kResourceCrc, kDone };

const char* PartName(Part part) {
  switch (part) {
    case Part::kHeader: return "header";
    case Part::kData: return "data fork";
    case Part::kDataCrc: return "data fork CRC";
    case Part::kResource: return "resource fork";
    case Part::kResourceCrc: return "resource fork CRC";
    case Part::kDone: break;
  }
  return "data";
}

std::string Hex16(uint16_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string s = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
  return s;
}

// Decoded bytes on their way to the parts: count bytes from bytes, or, where bytes is null,
// count copies of fill (a run).
struct Decoded {
  const uint8_t* bytes;
  uint8_t fill;
  std::size_t count;
  uint8_t at(std::size_t i) const { return bytes ? bytes[i] : fill; }
};

// One decoding of the data that starts after an opening ':'. With no sink it stops once the
// header is complete.
class Decoder {
 public:
  Decoder(Input& input, uint64_t start, ForkSink* sink)
      : input_(input), start_(start), sink_(sink) {}

  // Runs the decoding. With a sink: the forks, or why they could not be had. Without: whether a
  // whole header was decoded (headerComplete) and whether it checked (the result's success).
  Result<Forks> Run();
  bool headerComplete() const { return headerComplete_; }
  // Whether the input ended inside the header, every character until then a BinHex one.
  bool endedInHeader() const { return endedInHeader_; }

 private:
  bool DecodeGroups(const uint8_t* chars, std::size_t groups);
  bool DecodePartialGroup(const uint8_t* chars, std::size_t count);
  bool Expand(const uint8_t* bytes, std::size_t count);
  bool ExpandRun(uint8_t count);
  bool Take(Decoded decoded);
  bool TakeHeaderByte(uint8_t byte);
  bool TakeCrcByte(uint8_t byte, Part next);
  bool TakePadding(Decoded decoded);
  bool StartFork(Part fork, uint32_t length);
  bool Flush();
  bool Failed(int16_t code, const std::string& defect) {
    failure_ = Fail(code, input_.name() + ": BinHex " + defect);
    return false;
  }

  Input& input_;
  uint64_t start_;
  ForkSink* sink_;
  Part part_ = Part::kHeader;
  std::array<uint8_t, kMaxHeaderSize> header_{};
  std::size_t headerHave_ = 0;
  std::size_t headerNeed_ = 1;
  bool headerComplete_ = false;
  bool endedInHeader_ = false;
  uint64_t left_ = 0;  // bytes still to come of the current fork
  uint16_t crc_ = 0;
  std::array<uint8_t, kCrcSize> storedCrc_{};
  std::size_t crcHave_ = 0;
  std::vector<uint8_t> piece_;  // decoded fork bytes not yet given to the sink: pieceHave_ of them
  std::size_t pieceHave_ = 0;
  std::vector<uint8_t> stream_;  // the run-length coded bytes of one piece of text
  std::size_t trailing_ = 0;
  bool havePrevious_ = false;
  uint8_t previous_ = 0;
  bool afterMarker_ = false;
  Forks forks_;
  std::optional<Error> failure_;
};

Result<Forks> Decoder::Run() {
  forks_.kind = Forks::Kind::kDecoded;
  const uint64_t end = sink_ ? input_.size() : std::min(input_.size(), start_ + kMaxHeaderText);
  const std::size_t chunkSize = sink_ ? kDecodeChunkSize : kProbeChunkSize;
  Chunked text(input_, start_, end, chunkSize);
  // The characters of a piece of text, after the up to three of a group the last piece left.
  std::vector<uint8_t> chars(chunkSize + 3);
  std::size_t carried = 0;
  stream_.resize(chunkSize / 4 * 3 + 3);
  bool closed = false, stopped = false;
  uint64_t position = start_;  // of the text byte after the last one decoded
  std::span<const uint8_t> piece;
  while (!closed && !stopped && text.NextPiece(piece)) {
    std::size_t gathered = 0;
    const std::size_t stop = GatherCharacters(piece, chars.data() + carried, gathered);
    const std::size_t have = carried + gathered;
    const std::size_t groups = have / 4;
    carried = have % 4;
    position += std::min(stop + 1, piece.size());
    if (!DecodeGroups(chars.data(), groups)) {
      stopped = true;
      break;
    }
    std::memmove(chars.data(), chars.data() + 4 * groups, carried);
    if (stop == piece.size()) continue;
    if (piece[stop] == ':') {
      closed = true;
    } else {
      // What the characters before it decode to comes first: it may fail on its own.
      if (DecodePartialGroup(chars.data(), carried))
        Failed(invalidMovie, "data holds a character that is not BinHex (byte " +
                                 std::to_string(piece[stop]) + " at offset " +
                                 std::to_string(position - 1) + ")");
      stopped = true;
    }
  }
  if (!stopped) DecodePartialGroup(chars.data(), carried);
  if (failure_) return *failure_;
  if (text.error()) return *text.error();
  endedInHeader_ = !closed && !headerComplete_ && position == input_.size();
  if (!sink_) {
    if (!headerComplete_) return Fail(invalidMovie, input_.name() + ": no BinHex header");
    return forks_;
  }
  if (part_ != Part::kDone) {
    const std::string where =
        closed ? "the closing ':' at offset " + std::to_string(position - 1)
               : "the end of the file";
    return Fail(eofErr, input_.name() + ": BinHex data is cut short: " + where +
                            " comes before the " + PartName(part_) + " is complete");
  }
  if (afterMarker_) return Fail(invalidMovie, input_.name() + ": BinHex data ends inside a run");
  if (!closed) return Fail(eofErr, input_.name() + ": BinHex data has no closing ':'");
  return forks_;
}

// Every four characters to three bytes of the run-length coded stream, then on to Expand.
bool Decoder::DecodeGroups(const uint8_t* chars, std::size_t groups) {
  uint8_t* out = stream_.data();
  for (std::size_t g = 0; g < groups; ++g, chars += 4, out += 3) {
    const uint32_t bits =
        kBits[0][chars[0]] | kBits[1][chars[1]] | kBits[2][chars[2]] | kBits[3][chars[3]];
    out[0] = static_cast<uint8_t>(bits >> 16);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits);
  }
  return Expand(stream_.data(), 3 * groups);
}

// The whole bytes that the last one to three characters of the data stand for (6 bits each).
bool Decoder::DecodePartialGroup(const uint8_t* chars, std::size_t count) {
  uint32_t bits = 0;
  for (std::size_t k = 0; k < count; ++k) bits |= kBits[k][chars[k]];
  const uint8_t bytes[2] = {static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8)};
  return Expand(bytes, count * 6 / 8);
}

// The run-length code: literal bytes go on in spans up to the next marker, runs as fills.
bool Decoder::Expand(const uint8_t* bytes, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    if (afterMarker_) {
      afterMarker_ = false;
      if (!ExpandRun(bytes[i++])) return false;
      continue;
    }
    const void* marker = std::memchr(bytes + i, kRunMarker, count - i);
    const std::size_t literalEnd =
        marker ? static_cast<std::size_t>(static_cast<const uint8_t*>(marker) - bytes) : count;
    if (literalEnd > i) {
      previous_ = bytes[literalEnd - 1];
      havePrevious_ = true;
      if (!Take({bytes + i, 0, literalEnd - i})) return false;
    }
    i = literalEnd;
    if (i < count) {
      afterMarker_ = true;
      ++i;
    }
  }
  return true;
}

bool Decoder::ExpandRun(uint8_t count) {
  if (count == 0) {
    previous_ = kRunMarker;  // a literal 0x90, which a run after it repeats
    havePrevious_ = true;
    return Take({nullptr, kRunMarker, 1});
  }
  if (!havePrevious_) return Failed(invalidMovie, "data starts with a run of repeats");
  return Take({nullptr, previous_, std::size_t{count} - 1u});
}

// Lays decoded bytes out over the parts, a part's end falling anywhere among them (a run may
// finish the header and go on into the data fork, or run from one fork into the next). Without
// a sink, stops (false with no failure) once the header is complete.
bool Decoder::Take(Decoded decoded) {
  std::size_t i = 0;
  while (i < decoded.count) {
    switch (part_) {
      case Part::kHeader:
        if (!TakeHeaderByte(decoded.at(i++))) return false;
        break;
      case Part::kData:
      case Part::kResource: {
        const std::size_t n = static_cast<std::size_t>(
            std::min<uint64_t>({decoded.count - i, left_, kForkPieceSize - pieceHave_}));
        if (decoded.bytes)
          std::memcpy(piece_.data() + pieceHave_, decoded.bytes + i, n);
        else
          std::memset(piece_.data() + pieceHave_, decoded.fill, n);
        pieceHave_ += n;
        left_ -= n;
        i += n;
        if (pieceHave_ == kForkPieceSize || left_ == 0) {
          if (!Flush()) return false;
        }
        if (left_ == 0) part_ = part_ == Part::kData ? Part::kDataCrc : Part::kResourceCrc;
        break;
      }
      case Part::kDataCrc:
        if (!TakeCrcByte(decoded.at(i++), Part::kResource)) return false;
        break;
      case Part::kResourceCrc:
        if (!TakeCrcByte(decoded.at(i++), Part::kDone)) return false;
        break;
      case Part::kDone:
        return TakePadding({decoded.bytes ? decoded.bytes + i : nullptr, decoded.fill,
                            decoded.count - i});
    }
  }
  return true;
}

bool Decoder::TakePadding(Decoded decoded) {
  for (std::size_t i = 0; i < decoded.count; ++i) {
    if (decoded.at(i) != 0 || ++trailing_ > kMaxTrailingPadding)
      return Failed(invalidMovie, "data goes on past the resource fork's CRC");
  }
  return true;
}

bool Decoder::TakeHeaderByte(uint8_t byte) {
  header_[headerHave_++] = byte;
  if (headerHave_ == 1) {
    if (byte == 0 || byte > kBinHexMaxNameLength)
      return Failed(invalidMovie, "header gives a name length of " + std::to_string(byte) +
                                      " (1 to " + std::to_string(kBinHexMaxNameLength) + ")");
    headerNeed_ = 1 + byte + kFixedHeaderSize + kCrcSize;
  }
  if (headerHave_ < headerNeed_) return true;
  headerComplete_ = true;
  ByteReader r(std::span<const uint8_t>(header_.data(), headerNeed_));
  uint8_t nameLength = 0, version = 0;
  std::span<const uint8_t> name;
  uint32_t dataLength = 0, resourceLength = 0;
  uint16_t storedCrc = 0;
  (void)(r.ReadU8(nameLength) && r.ReadSpan(nameLength, name) && r.ReadU8(version) &&
         r.ReadU32BE(forks_.info.type) && r.ReadU32BE(forks_.info.creator) &&
         r.ReadU16BE(forks_.info.finderFlags) && r.ReadU32BE(dataLength) &&
         r.ReadU32BE(resourceLength) && r.ReadU16BE(storedCrc));  // headerNeed_ bytes: all there
  forks_.info.name.assign(name.begin(), name.end());
  const uint16_t crc = Crc16(0, header_.data(), headerNeed_ - kCrcSize);
  if (crc != storedCrc)
    return Failed(invalidMovie, "header CRC does not match (stored " + Hex16(storedCrc) +
                                    ", computed " + Hex16(crc) + ")");
  part_ = Part::kDone;  // nothing more goes into the header, whatever follows
  if (!sink_) return false;  // a probe: the header is all it wanted
  if (resourceLength > kMaxMetadataSize)
    return Failed(memFullErr,
                  movie::LargerThanCap("resource fork", resourceLength, kMaxMetadataSize));
  const uint64_t text = input_.size() - start_;
  const uint64_t forks = uint64_t{dataLength} + resourceLength;
  // The fewest bytes of the coded stream, and so characters, that can stand for the forks.
  const uint64_t leastStream = (forks + kMaxBytesPerStreamByte - 1) / kMaxBytesPerStreamByte;
  if ((leastStream * 4 + 2) / 3 > text)
    return Failed(eofErr, "forks of " + std::to_string(forks) + " bytes cannot be in the " +
                              std::to_string(text) + " characters that follow");
  forks_.data = {0, dataLength};
  forks_.resource = {0, resourceLength};
  piece_.resize(static_cast<std::size_t>(std::min<uint64_t>(kForkPieceSize, std::max(
                                             dataLength, resourceLength))));
  return StartFork(Part::kData, dataLength);
}
bool Decoder::StartFork(Part fork, uint32_t length) {
  part_ = length == 0 ? (fork == Part::kData ? Part::kDataCrc : Part::kResourceCrc) : fork;
  left_ = length;
  crc_ = 0;
  crcHave_ = 0;
  return true;
}

bool Decoder::TakeCrcByte(uint8_t byte, Part next) {
  storedCrc_[crcHave_++] = byte;
  if (crcHave_ < kCrcSize) return true;
  const uint16_t stored = LoadU16BE(storedCrc_.data());
  if (stored != crc_)
    return Failed(invalidMovie, std::string(part_ == Part::kDataCrc ? "data" : "resource") +
                                    " fork CRC does not match (stored " + Hex16(stored) +
                                    ", computed " + Hex16(crc_) + ")");
  if (next == Part::kResource)
    return StartFork(Part::kResource, static_cast<uint32_t>(forks_.resource.length));
  part_ = next;
  return true;
}

bool Decoder::Flush() {
  const std::span<const uint8_t> piece(piece_.data(), pieceHave_);
  crc_ = Crc16(crc_, piece.data(), piece.size());
  pieceHave_ = 0;
  Status written = part_ == Part::kData ? sink_->WriteData(piece) : sink_->WriteResource(piece);
  if (!written) {
    failure_ = std::move(written).error();
    return false;
  }
  return true;
}

struct Start {
  Bid bid = Bid::kNone;
  uint64_t offset = 0;  // of the first character after the opening ':'
};

// Whether a byte can stand in the text before the data: printable, white space, or 8-bit.
bool IsTextByte(uint8_t b) { return b >= 0x20 || b == '\t' || b == '\n' || b == '\r' || b == '\f'; }

// The first opening ':' whose header checks; failing that, the first whose whole header
// failed its checks, or else one whose header the end of the input cuts short (decoding it
// then says so).
Result<Start> FindStart(Input& input) {
  Chunked text(input, 0, kBinHexMaxPreamble, kDecodeChunkSize);
  std::optional<Start> plausible, cutInHeader;
  bool lineStart = true;
  uint8_t b = 0;
  while (text.Next(b)) {
    if (!IsTextByte(b)) break;
    if (lineStart && b == ':') {
      Decoder probe(input, text.position(), nullptr);
      auto header = probe.Run();
      if (header.ok()) return Start{Bid::kChecked, text.position()};
      if (header.error().code == ioErr) return std::move(header).error();
      if (probe.headerComplete() && !plausible)
        plausible = Start{Bid::kPlausible, text.position()};
      if (probe.endedInHeader() && !cutInHeader)
        cutInHeader = Start{Bid::kPlausible, text.position()};
    }
    lineStart = b == '\n' || b == '\r';
  }
  if (text.error()) return *text.error();
  return plausible ? *plausible : cutInHeader.value_or(Start{});
}

Result<Forks> ReadBinHex(Input& input, ForkSink& sink) { return DecodeBinHex(input, sink); }

}  // namespace

const InputShape kBinHexShape = {"BinHex 4.0", BidBinHex, ReadBinHex};

Result<Bid> BidBinHex(Input& input) {
  auto start = FindStart(input);
  MOVIE_TRY(start);
  return start->bid;
}

Result<Forks> DecodeBinHex(Input& input, ForkSink& sink) {
  auto start = FindStart(input);
  MOVIE_TRY(start);
  if (start->bid == Bid::kNone)
    return Fail(invalidMovie, input.name() + ": no BinHex data (a line starting with ':' and a "
                                             "BinHex header) in the first " +
                                  std::to_string(kBinHexMaxPreamble >> 10) + " KiB");
  return Decoder(input, start->offset, &sink).Run();
}

}  // namespace movie::shapes
