// Chunk ranges from a track's sample table (see sample_table.h). Every table's entry count is
// checked against the bytes its atom holds before an entry is read, and every loop is bounded by
// the size of a table, whatever the counts inside the entries say.
#include "sample_table.h"

#include <algorithm>
#include <limits>

#include "caps.h"
#include "result_codes.h"
#include "reader.h"

namespace movie {
namespace {

// A sample description entry: size, format, six reserved bytes, the data reference index.
constexpr std::size_t kDescriptionHeader = 16;
constexpr std::size_t kFormatAt = 4;
constexpr std::size_t kDataRefIndexAt = 14;

// A sound sample description after that: version, revision, vendor, channels, sample size; from
// version 1 on the packet fields, in version 2 the frame fields.
constexpr std::size_t kSoundVersionAt = 16;
constexpr std::size_t kChannelsAt = 24;
constexpr std::size_t kSampleBitsAt = 26;
constexpr std::size_t kVersion1SamplesPerPacketAt = 36;
constexpr std::size_t kVersion1BytesPerFrameAt = 44;
constexpr std::size_t kVersion2BytesPerPacketAt = 64;
constexpr std::size_t kVersion2FramesPerPacketAt = 68;
constexpr std::size_t kVersion0SoundSize = 36;
constexpr std::size_t kVersion1SoundSize = 52;
constexpr std::size_t kVersion2SoundSize = 72;

// Packets of the fixed-rate compressed formats: audio frames per packet, bytes per channel.
constexpr uint64_t kIma4FramesPerPacket = 64;
constexpr uint64_t kIma4BytesPerPacket = 34;
constexpr uint64_t kMaceFramesPerPacket = 6;
constexpr uint64_t kMace3BytesPerPacket = 2;
constexpr uint64_t kMace6BytesPerPacket = 1;

// A table atom's body starts with version and flags; then comes its entry count.
constexpr std::size_t kVersionAndFlags = 4;
constexpr std::size_t kTableHeader = kVersionAndFlags + 4;

// A sample-to-chunk entry: first chunk, samples per chunk, sample description.
constexpr std::size_t kToChunkEntrySize = 12;

std::optional<uint64_t> CheckedMul(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::nullopt;
  return a * b;
}

// frames / framesPerPacket * bytesPerPacket, when frames is a whole number of packets.
std::optional<uint64_t> WholePackets(uint64_t frames, uint64_t framesPerPacket,
                                     uint64_t bytesPerPacket) {
  if (framesPerPacket == 0 || bytesPerPacket == 0 || frames % framesPerPacket != 0) {
    return std::nullopt;
  }
  return CheckedMul(frames / framesPerPacket, bytesPerPacket);
}

std::optional<uint64_t> Version0SoundBytes(std::span<const uint8_t> d, uint64_t frames) {
  const uint32_t format = LoadU32BE(d.data() + kFormatAt);
  const uint16_t channels = LoadU16BE(d.data() + kChannelsAt);
  const uint16_t sampleBits = LoadU16BE(d.data() + kSampleBitsAt);
  if (channels == 0) return std::nullopt;
  switch (format) {
    case FourCC("ima4"):
      return WholePackets(frames, kIma4FramesPerPacket, kIma4BytesPerPacket * channels);
    case FourCC("MAC3"):
      return WholePackets(frames, kMaceFramesPerPacket, kMace3BytesPerPacket * channels);
    case FourCC("MAC6"):
      return WholePackets(frames, kMaceFramesPerPacket, kMace6BytesPerPacket * channels);
    case FourCC("ulaw"):
    case FourCC("alaw"): return CheckedMul(frames, channels);
    case 0:
    case FourCC("raw "):
    case FourCC("twos"):
    case FourCC("sowt"):
    case FourCC("NONE"):
    case FourCC("in24"):
    case FourCC("in32"):
    case FourCC("fl32"):
    case FourCC("fl64"):
      if (sampleBits == 0 || sampleBits % 8 != 0) return std::nullopt;
      return CheckedMul(frames, uint64_t{channels} * (sampleBits / 8u));
    default: return std::nullopt;  // a compressed format whose packets we do not know
  }
}

// A table atom: version and flags, then `prefix` bytes of its own, then an entry count and the
// entries. Positions `entries` on the entries once the count is known to fit.
bool OpenTable(const Atom& atom, std::size_t prefix, std::size_t entrySize, ByteReader& entries,
               uint32_t& count) {
  ByteReader r(atom.body);
  if (!r.Skip(4 + prefix) || !r.ReadU32BE(count)) return false;
  if (count > r.remaining() / entrySize) return false;
  return r.Sub(std::size_t{count} * entrySize, entries);
}

struct Tables {
  const Atom* stsd = nullptr;
  const Atom* stsc = nullptr;
  const Atom* stsz = nullptr;
  const Atom* offsets = nullptr;
};

class SampleTableReader {
 public:
  SampleTableReader(const Tables& t, bool isSound, const std::string& where)
      : t_(t), isSound_(isSound), where_(where) {}

  Result<SampleTable> Read() {
    SampleTable table;
    if (!t_.offsets) {
      if (HasSamples()) return Bad("sample table has no chunk offset table");
      return table;
    }
    table.hasChunkOffsets = true;
    table.wideOffsets = t_.offsets->type == FourCC("co64");
    MOVIE_TRY(ReadOffsets(table));
    if (table.chunks.empty()) return table;
    MOVIE_TRY(ReadDescriptions());
    MOVIE_TRY(ReadSampleSizes());
    MOVIE_TRY(AssignSamples(table));
    return table;
  }

 private:
  Error Bad(const std::string& what) const { return Fail(invalidSampleTable, where_ + ": " + what); }

  bool HasSamples() const {
    ByteReader entries;
    uint32_t count = 0;
    return t_.stsc && OpenTable(*t_.stsc, 0, kToChunkEntrySize, entries, count) && count > 0;
  }

  Status ReadOffsets(SampleTable& table) {
    const std::size_t width = table.wideOffsets ? 8 : 4;
    ByteReader r;
    uint32_t count = 0;
    if (!OpenTable(*t_.offsets, 0, width, r, count)) return Bad("chunk offset table is cut short");
    if (count > kMaxChunks) {
      return Fail(memFullErr, where_ + ": more than " + std::to_string(kMaxChunks) +
                                  " chunks, more than this tool reads");
    }
    table.chunks.resize(count);
    for (Chunk& chunk : table.chunks) {
      uint32_t narrow = 0;
      if (table.wideOffsets) r.ReadU64BE(chunk.offset);
      else if (r.ReadU32BE(narrow)) chunk.offset = narrow;
    }
    return Ok();
  }

  Status ReadDescriptions() {
    ByteReader r;
    uint32_t count = 0;
    if (!t_.stsd || !OpenTable(*t_.stsd, 0, kDescriptionHeader, r, count)) {
      return Bad("sample description table is missing or cut short");
    }
    // The count was checked against the smallest entry; the entries' own sizes are checked here.
    ByteReader all(t_.stsd->body);
    all.Skip(kTableHeader);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t size = 0;
      std::span<const uint8_t> entry;
      ByteReader peek = all;
      if (!peek.ReadU32BE(size) || size < kDescriptionHeader || !all.ReadSpan(size, entry)) {
        return Bad("sample description " + std::to_string(i + 1) + " runs past its table");
      }
      descriptions_.push_back(entry);
    }
    return Ok();
  }

  Status ReadSampleSizes() {
    if (!t_.stsz) return Ok();  // no sizes: every chunk runs to the next one
    ByteReader r(t_.stsz->body);
    uint32_t count = 0;
    if (!r.Skip(kVersionAndFlags) || !r.ReadU32BE(constantSize_) || !r.ReadU32BE(count)) {
      return Bad("sample size table is cut short");
    }
    haveSizes_ = true;
    if (constantSize_ != 0) return Ok();
    if (!OpenTable(*t_.stsz, sizeof(uint32_t), sizeof(uint32_t), sizes_, sampleCount_)) return Bad("sample size table is cut short");
    return Ok();
  }

  // Bytes of the next `samples` samples of the track, described by `description`.
  std::optional<uint64_t> NextChunkBytes(uint64_t samples, std::span<const uint8_t> description) {
    if (!haveSizes_) return std::nullopt;
    if (constantSize_ == 1 && isSound_) return SoundBytes(description, samples);
    if (constantSize_ != 0) return CheckedMul(samples, constantSize_);
    if (samples > sampleCount_ - samplesUsed_) {
      samplesUsed_ = sampleCount_;  // the table ends early: this chunk's size is unknown
      return std::nullopt;
    }
    uint64_t bytes = 0;
    for (uint64_t i = 0; i < samples; ++i) {
      uint32_t size = 0;
      sizes_.ReadU32BE(size);
      bytes += size;
    }
    samplesUsed_ += static_cast<uint32_t>(samples);
    return bytes;
  }

  Status AssignSamples(SampleTable& table) {
    ByteReader r;
    uint32_t count = 0;
    if (!t_.stsc || !OpenTable(*t_.stsc, 0, kToChunkEntrySize, r, count) || count == 0) {
      return Bad("sample-to-chunk table is missing, empty or cut short");
    }
    const uint64_t chunkCount = table.chunks.size();
    ToChunk run = ReadToChunk(r);
    if (run.firstChunk != 1) return Bad("sample-to-chunk table does not start at chunk 1");
    for (uint32_t i = 0; i < count; ++i) {
      const bool more = i + 1 < count;
      const ToChunk next = more ? ReadToChunk(r) : ToChunk{};
      if (more && next.firstChunk <= run.firstChunk) {
        return Bad("sample-to-chunk table is not in chunk order");
      }
      if (run.description == 0 || run.description > descriptions_.size()) {
        return Bad("sample-to-chunk table refers to sample description " +
                   std::to_string(run.description) + " of " + std::to_string(descriptions_.size()));
      }
      const uint64_t last = more ? std::min<uint64_t>(next.firstChunk - 1, chunkCount) : chunkCount;
      const std::span<const uint8_t> entry = descriptions_[run.description - 1];
      for (uint64_t c = run.firstChunk; c <= last; ++c) {
        Chunk& chunk = table.chunks[c - 1];
        chunk.dataRef = LoadU16BE(entry.data() + kDataRefIndexAt);
        chunk.size = NextChunkBytes(run.samplesPerChunk, entry);
      }
      if (!more || next.firstChunk > chunkCount) break;
      run = next;
    }
    return Ok();
  }

  // One entry of the sample-to-chunk table; the count was checked, so the reads succeed.
  struct ToChunk {
    uint32_t firstChunk = 0;
    uint32_t samplesPerChunk = 0;
    uint32_t description = 0;
  };
  static ToChunk ReadToChunk(ByteReader& r) {
    ToChunk e;
    r.ReadU32BE(e.firstChunk);
    r.ReadU32BE(e.samplesPerChunk);
    r.ReadU32BE(e.description);
    return e;
  }

  const Tables& t_;
  const bool isSound_;
  const std::string& where_;
  std::vector<std::span<const uint8_t>> descriptions_;
  bool haveSizes_ = false;
  uint32_t constantSize_ = 0;
  ByteReader sizes_;
  uint32_t sampleCount_ = 0;
  uint32_t samplesUsed_ = 0;
};

}  // namespace

std::optional<uint64_t> SoundBytes(std::span<const uint8_t> d, uint64_t frames) {
  if (d.size() < kVersion0SoundSize) return std::nullopt;
  switch (LoadU16BE(d.data() + kSoundVersionAt)) {
    case 0: return Version0SoundBytes(d, frames);
    case 1:
      if (d.size() < kVersion1SoundSize) return std::nullopt;
      return WholePackets(frames, LoadU32BE(d.data() + kVersion1SamplesPerPacketAt),
                          LoadU32BE(d.data() + kVersion1BytesPerFrameAt));
    case 2:
      if (d.size() < kVersion2SoundSize) return std::nullopt;
      return WholePackets(frames, LoadU32BE(d.data() + kVersion2FramesPerPacketAt),
                          LoadU32BE(d.data() + kVersion2BytesPerPacketAt));
    default: return std::nullopt;
  }
}

Result<SampleTable> ReadSampleTable(const Atom& stbl, bool isSound, const std::string& where) {
  Tables t;
  t.stsd = stbl.Find(FourCC("stsd"));
  t.stsc = stbl.Find(FourCC("stsc"));
  t.stsz = stbl.Find(FourCC("stsz"));
  const Atom* stco = stbl.Find(FourCC("stco"));
  const Atom* co64 = stbl.Find(FourCC("co64"));
  if (stco && co64) return Fail(invalidSampleTable, where + ": sample table has both 'stco' and 'co64'");
  t.offsets = stco ? stco : co64;
  return SampleTableReader(t, isSound, where).Read();
}

}  // namespace movie
