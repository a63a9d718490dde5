// The BinHex 4.0 decoder (see binhex.h), in one pass over the input with bounded buffers,
// whatever the size of the forks. Each step of text read goes through two stages, each a loop
// over the whole step rather than a call per character: every four BinHex characters become
// three bytes through tables, four at a time straight from the text between line breaks (one
// test of the four tells white space or the data's end among them, which are then taken one at
// a time); the bytes are expanded from the run-length code (runs by filling) and laid out as
// the header, the forks and their CRCs, each fork going to the sink in pieces of 1 MiB.
//
// Read in place (ReadBinHexInPlace), a first pass keeps the resource fork and the data fork's
// head and notes, every MiB or so of the data fork, the decoder's state between two steps: a
// read of the data fork then decodes again from the last such point before it, a stretch at a
// time, and checks at the stretch's end that it came out as in the first pass.
#include "binhex.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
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
// decoding the forks, when each piece is decoded in steps (BinHexSpacing::step characters,
// which bounds what one step decodes to: see kMaxBytesPerStreamByte); decoded fork bytes go to
// the sink in pieces of kForkPieceSize.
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
// bits the group stands for; for a byte that is not a character, kNotACharacter, so that one
// test of four of them ORed together tells a group that can be decoded as it stands.
constexpr uint32_t kNotACharacter = 1u << 24;
using BitsTable = std::array<std::array<uint32_t, 256>, 4>;
constexpr BitsTable MakeBits() {
  BitsTable bits{};
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 256; ++c)
      bits[k][c] = kClasses[c] < kSkip ? uint32_t{kClasses[c]} << (18 - 6 * k) : kNotACharacter;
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
  // The bytes up to the end of the piece at hand, at most max of them (reading the next piece
  // when none are left); false at the end, or when a read failed.
  bool NextPiece(std::span<const uint8_t>& out, std::size_t max) {
    return (reader_.remaining() > 0 || Refill()) &&
           reader_.ReadSpan(std::min(reader_.remaining(), max), out);
  }
  // Reads on from offset.
  void Seek(uint64_t offset) {
    start_ = offset;
    reader_ = ByteReader();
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

// Where a decoding of the data fork can go on from: the decoder's state between two steps of
// text, while it is inside the data fork.
struct Resume {
  uint64_t text = 0;  // the offset of the next text byte
  uint64_t fork = 0;  // the data fork's bytes decoded before it
  uint16_t crc = 0;   // their CRC
  std::array<uint8_t, 3> carried{};  // the characters of a group not yet whole
  uint8_t carriedCount = 0;
  uint8_t previous = 0;  // the byte a run repeats
  bool havePrevious = false;
  bool afterMarker = false;
  bool operator==(const Resume&) const = default;
};

// One decoding of the data that starts after an opening ':', a step of text at a time. With no
// sink it stops once the header is complete; told DataForkOnly, once the data fork's CRC checks.
class Decoder {
 public:
  Decoder(Input& input, uint64_t start, ForkSink* sink, std::size_t step = BinHexSpacing().step);

  // Runs the decoding. With a sink: the forks, or why they could not be had. Without: whether a
  // whole header was decoded (headerComplete) and whether it checked (the result's success).
  // Given resumes, adds to them where it could go on from, every resumeEvery bytes or so of the
  // data fork.
  Result<Forks> Run(std::vector<Resume>* resumes = nullptr, uint64_t resumeEvery = 0);
  bool headerComplete() const { return headerComplete_; }
  // Whether the input ended inside the header, every character until then a BinHex one.
  bool endedInHeader() const { return endedInHeader_; }

  // Goes on from a point a decoding of the same input noted, inside the data fork of forks.
  void ResumeAt(const Resume& at, const Forks& forks);
  void DataForkOnly() { dataOnly_ = true; }
  bool dataForkDone() const { return dataDone_; }
  // The offset of the text byte after the last one decoded.
  uint64_t position() const { return position_; }
  // Decodes the next step of text, reading no further than the text offset until; false once
  // nothing more can be decoded (until reached, the data ended or stopped, or a failure).
  bool Step(uint64_t until = std::numeric_limits<uint64_t>::max());
  // Where it is now (after a step, inside the data fork), its fork bytes given to the sink.
  Result<Resume> Where();
  // Why the decoding ended where it did, once Step has said false: the failure, or the data's
  // end (cut short, inside a run, no closing ':'). Without a sink or told DataForkOnly, only a
  // failure.
  Status Ended();

 private:
  std::size_t DecodeCharacters(std::span<const uint8_t> text, std::size_t& bytes);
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
  Chunked text_;
  std::size_t stepSize_;
  // The characters of a group not yet whole (carried_ of them), when white space fell in it or
  // a step ended inside it.
  std::array<uint8_t, 4> chars_{};
  std::size_t carried_ = 0;
  uint64_t position_;  // of the text byte after the last one decoded
  bool closed_ = false, stopped_ = false, partialDecoded_ = false;
  bool dataOnly_ = false, dataDone_ = false;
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
  std::vector<uint8_t> stream_;  // the run-length coded bytes of one step of text
  std::size_t trailing_ = 0;
  bool havePrevious_ = false;
  uint8_t previous_ = 0;
  bool afterMarker_ = false;
  Forks forks_;
  std::optional<Error> failure_;
};

Decoder::Decoder(Input& input, uint64_t start, ForkSink* sink, std::size_t step)
    : input_(input),
      start_(start),
      sink_(sink),
      text_(input, start, sink ? input.size() : std::min(input.size(), start + kMaxHeaderText),
            sink ? kDecodeChunkSize : kProbeChunkSize),
      stepSize_(sink ? std::max<std::size_t>(step, 1) : kProbeChunkSize),
      position_(start),
      stream_(stepSize_ / 4 * 3 + 3) {
  forks_.kind = Forks::Kind::kDecoded;
}

bool Decoder::Step(uint64_t until) {
  if (closed_ || stopped_ || position_ >= until) return false;
  std::span<const uint8_t> piece;
  if (!text_.NextPiece(piece, static_cast<std::size_t>(
                                  std::min<uint64_t>(stepSize_, until - position_))))
    return false;
  std::size_t bytes = 0;
  const std::size_t stop = DecodeCharacters(piece, bytes);
  position_ += std::min(stop + 1, piece.size());
  if (!Expand(stream_.data(), bytes)) {
    stopped_ = true;
    return false;
  }
  if (stop == piece.size()) return true;
  if (piece[stop] == ':') {
    closed_ = true;
  } else {
    // What the characters before it decode to comes first: it may fail on its own.
    if (DecodePartialGroup(chars_.data(), carried_))
      Failed(invalidMovie, "data holds a character that is not BinHex (byte " +
                               std::to_string(piece[stop]) + " at offset " +
                               std::to_string(position_ - 1) + ")");
    stopped_ = true;
  }
  return false;
}

Status Decoder::Ended() {
  if (!stopped_ && !partialDecoded_) {
    partialDecoded_ = true;
    DecodePartialGroup(chars_.data(), carried_);
  }
  if (failure_) return *failure_;
  if (text_.error()) return *text_.error();
  endedInHeader_ = !closed_ && !headerComplete_ && position_ == input_.size();
  if (!sink_) {
    if (!headerComplete_) return Fail(invalidMovie, input_.name() + ": no BinHex header");
    return Ok();
  }
  if (dataOnly_ && dataDone_) return Ok();
  if (part_ != Part::kDone) {
    const std::string where =
        closed_ ? "the closing ':' at offset " + std::to_string(position_ - 1)
                : "the end of the file";
    return Fail(eofErr, input_.name() + ": BinHex data is cut short: " + where +
                            " comes before the " + PartName(part_) + " is complete");
  }
  if (afterMarker_) return Fail(invalidMovie, input_.name() + ": BinHex data ends inside a run");
  if (!closed_) return Fail(eofErr, input_.name() + ": BinHex data has no closing ':'");
  return Ok();
}

Result<Forks> Decoder::Run(std::vector<Resume>* resumes, uint64_t resumeEvery) {
  uint64_t noted = 0;  // the data fork's bytes when the last point was noted
  while (Step()) {
    if (!resumes || part_ != Part::kData) continue;
    const uint64_t decoded = forks_.data.length - left_;
    if (decoded - noted < resumeEvery) continue;
    auto here = Where();
    if (!here) break;
    resumes->push_back(*here);
    noted = decoded;
  }
  MOVIE_TRY(Ended());
  return forks_;
}

void Decoder::ResumeAt(const Resume& at, const Forks& forks) {
  forks_ = forks;
  part_ = Part::kData;
  headerComplete_ = true;
  left_ = forks.data.length - at.fork;
  crc_ = at.crc;
  std::copy_n(at.carried.begin(), at.carriedCount, chars_.begin());
  carried_ = at.carriedCount;
  previous_ = at.previous;
  havePrevious_ = at.havePrevious;
  afterMarker_ = at.afterMarker;
  position_ = at.text;
  text_.Seek(at.text);
  piece_.resize(static_cast<std::size_t>(std::min<uint64_t>(
      kForkPieceSize, std::max(forks.data.length, forks.resource.length))));
}

Result<Resume> Decoder::Where() {
  if (pieceHave_ != 0 && !Flush()) return *failure_;
  Resume here;
  here.text = position_;
  here.fork = forks_.data.length - left_;
  here.crc = crc_;
  std::copy_n(chars_.begin(), carried_, here.carried.begin());
  here.carriedCount = static_cast<uint8_t>(carried_);
  here.previous = previous_;
  here.havePrevious = havePrevious_;
  here.afterMarker = afterMarker_;
  return here;
}

// Every four characters of text to three bytes of the run-length coded stream, in stream_: four
// at a time straight from the text while no white space or end of the data falls among them,
// else one at a time up to the end of the group. Returns the index of the byte that ends the
// data, or text.size() when none does; bytes is what the whole groups gave.
std::size_t Decoder::DecodeCharacters(std::span<const uint8_t> text, std::size_t& bytes) {
  uint8_t* out = stream_.data();
  const uint8_t* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  const auto put = [&out](uint32_t bits) {
    out[0] = static_cast<uint8_t>(bits >> 16);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits);
    out += 3;
  };
  while (i < n) {
    if (carried_ == 0) {
      for (; n - i >= 4; i += 4) {
        const uint32_t bits = kBits[0][p[i]] | kBits[1][p[i + 1]] | kBits[2][p[i + 2]] |
                              kBits[3][p[i + 3]];
        if (bits & kNotACharacter) break;
        put(bits);
      }
      if (i == n) break;
    }
    const uint8_t cls = kClasses[p[i]];
    if (cls & kStop) {
      bytes = static_cast<std::size_t>(out - stream_.data());
      return i;
    }
    if (cls < kSkip) chars_[carried_++] = p[i];
    ++i;
    if (carried_ == 4) {
      put(kBits[0][chars_[0]] | kBits[1][chars_[1]] | kBits[2][chars_[2]] | kBits[3][chars_[3]]);
      carried_ = 0;
    }
  }
  bytes = static_cast<std::size_t>(out - stream_.data());
  return n;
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
  if (next == Part::kResource && dataOnly_) {
    dataDone_ = true;
    return false;  // all that was wanted
  }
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

Error NoBinHexData(const Input& input) {
  return Fail(invalidMovie, input.name() + ": no BinHex data (a line starting with ':' and a "
                                           "BinHex header) in the first " +
                                std::to_string(kBinHexMaxPreamble >> 10) + " KiB");
}

// What the first pass of a reading in place keeps: the data fork's head and the resource fork.
class KeptForks final : public ForkSink {
 public:
  explicit KeptForks(std::size_t headSize) : headSize_(headSize) {}
  Status WriteData(std::span<const uint8_t> bytes) override {
    head.insert(head.end(), bytes.begin(),
                bytes.begin() + static_cast<std::ptrdiff_t>(
                                    std::min(bytes.size(), headSize_ - head.size())));
    return Ok();
  }
  Status WriteResource(std::span<const uint8_t> bytes) override {
    resource.insert(resource.end(), bytes.begin(), bytes.end());
    return Ok();
  }
  std::vector<uint8_t> head;
  std::vector<uint8_t> resource;

 private:
  std::size_t headSize_;
};

// The data fork of BinHex data, decoded again from the input as it is read: its head from
// memory, the rest a stretch at a time (from one point noted by the first pass to the next),
// each stretch checked at its end against the state the first pass had there, so that bytes
// handed on are those whose CRCs were checked. Reads that go on from the last stretch decode
// on; one further back or further on starts from the last point before it. One reader at a time.
class DataForkSource final : public movie::ByteSource {
 public:
  DataForkSource(std::unique_ptr<Input> input, uint64_t start, std::size_t step, Forks forks,
                 std::vector<uint8_t> head, std::vector<Resume> resumes)
      : input_(std::move(input)), start_(start), step_(step), forks_(std::move(forks)),
        head_(std::move(head)), resumes_(std::move(resumes)) {}

  uint64_t Size() const override { return forks_.data.length; }

  Status ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset > Size() || out.size() > Size() - offset)
      return Fail(eofErr, input_->name() + ": a read past the end of its BinHex data fork");
    for (std::size_t done = 0; done < out.size();) {
      const uint64_t at = offset + done;
      std::span<const uint8_t> from;
      if (at < head_.size()) {
        from = std::span<const uint8_t>(head_).subspan(static_cast<std::size_t>(at));
      } else {
        // The last stretch that starts at or before the offset.
        const auto after = std::upper_bound(
            resumes_.begin(), resumes_.end(), at,
            [](uint64_t value, const Resume& r) { return value < r.fork; });
        const auto stretch = static_cast<std::size_t>(after - resumes_.begin()) - 1;
        if (held_ != stretch) MOVIE_TRY(Load(stretch));
        from = std::span<const uint8_t>(window_).subspan(
            static_cast<std::size_t>(at - resumes_[stretch].fork));
      }
      const std::size_t n = std::min(from.size(), out.size() - done);
      std::copy_n(from.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
      done += n;
    }
    return Ok();
  }

 private:
  // The stretch's decoded bytes into the window.
  class Window final : public ForkSink {
   public:
    explicit Window(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    Status WriteData(std::span<const uint8_t> bytes) override {
      bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
      return Ok();
    }
    Status WriteResource(std::span<const uint8_t>) override { return Ok(); }  // never asked

   private:
    std::vector<uint8_t>& bytes_;
  };

  Status Load(std::size_t stretch) {
    held_ = kNone;
    window_.clear();
    if (next_ != stretch) {
      decoder_.emplace(*input_, start_, &sink_, step_);
      if (stretch > 0) decoder_->ResumeAt(resumes_[stretch], forks_);
      decoder_->DataForkOnly();
    }
    next_ = kNone;
    const bool last = stretch + 1 == resumes_.size();
    const uint64_t until = last ? std::numeric_limits<uint64_t>::max() : resumes_[stretch + 1].text;
    while (decoder_->Step(until)) {
    }
    bool same = false;
    if (decoder_->position() < until) {
      // Ended before the next point: the data fork's end when this is the last stretch.
      if (auto ended = decoder_->Ended(); !ended.ok()) return Changed(stretch, ended.error());
      same = last && decoder_->dataForkDone();
    } else {
      auto here = decoder_->Where();
      MOVIE_TRY(here);
      same = *here == resumes_[stretch + 1];
      next_ = stretch + 1;
    }
    const uint64_t end = last ? forks_.data.length : resumes_[stretch + 1].fork;
    if (!same || window_.size() != end - resumes_[stretch].fork)
      return Changed(stretch, std::nullopt);
    held_ = stretch;
    return Ok();
  }

  // The first pass checked every CRC, so a stretch that decodes otherwise now (or not at all)
  // comes of an input changed since; a failure to read it is told as it is.
  Error Changed(std::size_t stretch, const std::optional<Error>& why) {
    next_ = kNone;
    if (why && why->code == ioErr) return *why;
    std::string reason = input_->name() + ": changed while it was read: its BinHex data from "
                                          "offset " + std::to_string(resumes_[stretch].text) +
                         " no longer decodes as it did";
    const std::string prefix = input_->name() + ": ";
    if (why) reason += " (" + (why->reason.rfind(prefix, 0) == 0 ? why->reason.substr(prefix.size())
                                                                  : why->reason) + ")";
    return Fail(ioErr, reason);
  }

  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::unique_ptr<Input> input_;
  uint64_t start_;
  std::size_t step_;
  Forks forks_;
  std::vector<uint8_t> head_;
  std::vector<Resume> resumes_;  // the first at the start of the data, fork 0
  std::vector<uint8_t> window_;  // the bytes of stretch held_
  Window sink_{window_};
  std::optional<Decoder> decoder_;
  std::size_t held_ = kNone;
  std::size_t next_ = kNone;  // the stretch the decoder stands at the start of
};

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
  if (start->bid == Bid::kNone) return NoBinHexData(input);
  return Decoder(input, start->offset, &sink).Run();
}

Result<BinHexInPlace> ReadBinHexInPlace(std::unique_ptr<Input> input,
                                        const BinHexSpacing& spacing) {
  auto start = FindStart(*input);
  MOVIE_TRY(start);
  if (start->bid == Bid::kNone) return NoBinHexData(*input);
  KeptForks kept(spacing.keptHead);
  std::vector<Resume> resumes{Resume{.text = start->offset}};
  auto forks = Decoder(*input, start->offset, &kept, spacing.step)
                   .Run(&resumes, std::max<uint64_t>(spacing.resumeEvery, 1));
  MOVIE_TRY(forks);
  BinHexInPlace read;
  read.forks = *forks;
  read.resource = std::move(kept.resource);
  read.data = std::make_shared<DataForkSource>(std::move(input), start->offset, spacing.step,
                                               *forks, std::move(kept.head), std::move(resumes));
  return read;
}

}  // namespace movie::shapes
