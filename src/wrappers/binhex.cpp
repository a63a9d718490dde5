// The BinHex 4.0 decoder (see binhex.h): text to 6-bit values, values to bytes, run-length
// expansion, then the header, forks and CRCs, all in one pass over the input with bounded
// buffers, whatever the size of the forks.
#include "binhex.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "macbinary.h"  // Crc16XmodemUpdate
#include "result_codes.h"
#include "reader.h"
#include "caps.h"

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
constexpr std::size_t kForkPieceSize = 64u << 10;
// Four characters give three bytes, and three bytes (a byte, the marker, 255) give 255: no
// character can stand for more than this many decoded bytes.
constexpr uint64_t kMaxBytesPerCharacter = 64;
// Encoders that pad the last group of four characters leave up to two zero bytes past the end.
constexpr std::size_t kMaxTrailingPadding = 2;

constexpr int8_t kSkip = -2;
constexpr int8_t kInvalid = -1;

constexpr std::array<int8_t, 256> MakeValues() {
  std::array<int8_t, 256> values{};
  for (auto& v : values) v = kInvalid;
  for (int i = 0; kAlphabet[i] != '\0'; ++i)
    values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  values[' '] = values['\t'] = values['\r'] = values['\n'] = kSkip;
  return values;
}
constexpr std::array<int8_t, 256> kValues = MakeValues();

// The input's bytes one at a time, read in pieces through the bounded reader.
class Chunked {
 public:
  Chunked(Input& input, uint64_t start, uint64_t end, std::size_t chunkSize)
      : input_(input), start_(start), end_(std::min(end, input.size())), chunkSize_(chunkSize) {}

  // The next byte; false at the end, or when a read failed (error() then says why).
  bool Next(uint8_t& out) { return reader_.ReadU8(out) || (Refill() && reader_.ReadU8(out)); }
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
  bool Expand(uint8_t byte);
  bool Emit(uint8_t byte);
  bool TakeHeaderByte(uint8_t byte);
  bool TakeCrcByte(uint8_t byte, Part next);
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
  std::vector<uint8_t> piece_;  // decoded fork bytes not yet given to the sink
  std::size_t trailing_ = 0;
  bool havePrevious_ = false;
  uint8_t previous_ = 0;
  bool afterMarker_ = false;
  Forks forks_;
  std::optional<Error> failure_;
};

Result<Forks> Decoder::Run() {
  forks_.kind = Forks::Kind::kDecoded;
  Chunked text(input_, start_, input_.size(), sink_ ? kDecodeChunkSize : kProbeChunkSize);
  const uint64_t end = sink_ ? input_.size() : std::min(input_.size(), start_ + kMaxHeaderText);
  uint32_t bits = 0;
  int bitCount = 0;
  bool closed = false;
  uint8_t c = 0;
  while (text.position() < end && text.Next(c)) {
    if (c == ':') {
      closed = true;
      break;
    }
    const int8_t value = kValues[c];
    if (value == kSkip) continue;
    if (value == kInvalid) {
      Failed(invalidMovie, "data holds a character that is not BinHex (byte " +
                               std::to_string(c) + " at offset " +
                               std::to_string(text.position() - 1) + ")");
      break;
    }
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bitCount += 6;
    if (bitCount < 8) continue;
    bitCount -= 8;
    const uint8_t byte = static_cast<uint8_t>(bits >> bitCount);
    bits &= (1u << bitCount) - 1;
    if (!Expand(byte)) break;
    if (!sink_ && headerComplete_) break;
  }
  if (failure_) return *failure_;
  if (text.error()) return *text.error();
  endedInHeader_ = !closed && !headerComplete_ && text.position() == input_.size();
  if (!sink_) {
    if (!headerComplete_) return Fail(invalidMovie, input_.name() + ": no BinHex header");
    return forks_;
  }
  if (part_ != Part::kDone) {
    const std::string where =
        closed ? "the closing ':' at offset " + std::to_string(text.position() - 1)
               : "the end of the file";
    return Fail(eofErr, input_.name() + ": BinHex data is cut short: " + where +
                            " comes before the " + PartName(part_) + " is complete");
  }
  if (afterMarker_) return Fail(invalidMovie, input_.name() + ": BinHex data ends inside a run");
  if (!closed) return Fail(eofErr, input_.name() + ": BinHex data has no closing ':'");
  return forks_;
}

bool Decoder::Expand(uint8_t byte) {
  if (afterMarker_) {
    afterMarker_ = false;
    if (byte == 0) {
      previous_ = kRunMarker;  // a literal 0x90, which a run after it repeats
      havePrevious_ = true;
      return Emit(kRunMarker);
    }
    if (!havePrevious_) return Failed(invalidMovie, "data starts with a run of repeats");
    for (unsigned i = 1; i < byte; ++i) {
      if (!Emit(previous_)) return false;
    }
    return true;
  }
  if (byte == kRunMarker) {
    afterMarker_ = true;
    return true;
  }
  previous_ = byte;
  havePrevious_ = true;
  return Emit(byte);
}

bool Decoder::Emit(uint8_t byte) {
  switch (part_) {
    case Part::kHeader: return TakeHeaderByte(byte);
    case Part::kData:
    case Part::kResource:
      piece_.push_back(byte);
      --left_;
      if (piece_.size() < kForkPieceSize && left_ != 0) return true;
      if (!Flush()) return false;
      if (left_ == 0) part_ = part_ == Part::kData ? Part::kDataCrc : Part::kResourceCrc;
      return true;
    case Part::kDataCrc: return TakeCrcByte(byte, Part::kResource);
    case Part::kResourceCrc: return TakeCrcByte(byte, Part::kDone);
    case Part::kDone:
      if (byte != 0 || ++trailing_ > kMaxTrailingPadding)
        return Failed(invalidMovie, "data goes on past the resource fork's CRC");
      return true;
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
  const uint16_t crc = Crc16XmodemUpdate(0, header_.data(), headerNeed_ - kCrcSize);
  if (crc != storedCrc)
    return Failed(invalidMovie, "header CRC does not match (stored " + Hex16(storedCrc) +
                                    ", computed " + Hex16(crc) + ")");
  if (!sink_) return true;
  if (resourceLength > kMaxMetadataSize)
    return Failed(memFullErr, "resource fork of " + std::to_string(resourceLength) +
                                  " bytes is larger than the " +
                                  std::to_string(kMaxMetadataSize >> 20) +
                                  " MiB this tool reads");
  const uint64_t text = input_.size() - start_;
  if (uint64_t{dataLength} + resourceLength > text * kMaxBytesPerCharacter)
    return Failed(eofErr, "forks of " + std::to_string(uint64_t{dataLength} + resourceLength) +
                              " bytes cannot be in the " + std::to_string(text) +
                              " characters that follow");
  forks_.data = {0, dataLength};
  forks_.resource = {0, resourceLength};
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
  crc_ = Crc16XmodemUpdate(crc_, piece_.data(), piece_.size());
  Status written = part_ == Part::kData ? sink_->WriteData(piece_) : sink_->WriteResource(piece_);
  piece_.clear();
  if (!written) {
    failure_ = std::move(written).error();
    return false;
  }
  return true;
}

struct Start {
  Bid bid = Bid::kNone;
  uint64_t offset = 0;  // of the first character after the opening ':'
  bool cutInHeader = false;  // kNone: an opening ':' whose header the end of the input cuts
};

// Whether a byte can stand in the text before the data: printable, white space, or 8-bit.
bool IsTextByte(uint8_t b) { return b >= 0x20 || b == '\t' || b == '\n' || b == '\r' || b == '\f'; }

// The first opening ':' whose header checks; failing that, the first whose whole header
// failed its checks.
Result<Start> FindStart(Input& input) {
  Chunked text(input, 0, kBinHexMaxPreamble, kDecodeChunkSize);
  std::optional<Start> plausible;
  bool cutInHeader = false;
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
      cutInHeader = cutInHeader || probe.endedInHeader();
    }
    lineStart = b == '\n' || b == '\r';
  }
  if (text.error()) return *text.error();
  return plausible.value_or(Start{Bid::kNone, 0, cutInHeader});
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
  if (start->bid == Bid::kNone && start->cutInHeader)
    return Fail(eofErr, input.name() + ": BinHex data is cut short: the end of the file comes "
                                       "before the header is complete");
  if (start->bid == Bid::kNone)
    return Fail(invalidMovie, input.name() + ": no BinHex data (a line starting with ':' and a "
                                             "BinHex header) in the first " +
                                  std::to_string(kBinHexMaxPreamble >> 10) + " KiB");
  return Decoder(input, start->offset, &sink).Run();
}

}  // namespace movie::shapes
