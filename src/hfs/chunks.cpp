// The disk of a chunked image (UDIF, NDIF): a table of chunks sorted by where they start on the
// disk, read as a movie::ByteSource. A read finds its chunk by binary search; zero chunks cost
// nothing, raw chunks are read straight from the image, and a compressed chunk is decoded whole
// into the one chunk held, which the next read of the same chunk reuses.
#include <memory>

#include "containers.h"
#include "inflate.h"
#include "result_codes.h"
#ifdef KESTRUNE_HAVE_BZIP2
#include <bzlib.h>
#endif

namespace hfs {
namespace {

// ChunkedDisk checks the whole chunk table once, when the disk is opened, and fills its gaps with
// zero chunks, so that the table covers the disk from byte 0 to its end without a hole.
// ChunkSource leans on that: ReadAt finds one chunk and then walks on by index alone. A compressed
// chunk goes through Decode, which loads the stored bytes, hands them to the zlib, bzip2 or ADC
// decoder and demands exactly the chunk's length back. The chunk held after a decode is the state
// that successive reads share.
const char* KindName(Chunk::Kind kind) {
  switch (kind) {
    case Chunk::Kind::kZero: return "zero";
    case Chunk::Kind::kRaw: return "raw";
    case Chunk::Kind::kZlib: return "zlib";
    case Chunk::Kind::kBzip2: return "bzip2";
    case Chunk::Kind::kAdc: return "ADC";
  }
  return "unknown";
}

// Out of memory keeps its own code, so that a sound image is not reported as damaged; a wrong size
// and a broken stream end in the same reason.
movie::Status Inflate(std::span<uint8_t> in, std::span<uint8_t> out, const std::string& what) {
  switch (movie::InflateExactly(in, out).outcome) {
    case movie::Inflated::Outcome::kExact: return movie::Ok();
    case movie::Inflated::Outcome::kNoMemory:
      return movie::Fail(memFullErr, what + ": zlib would not start");
    case movie::Inflated::Outcome::kWrongSize:
    case movie::Inflated::Outcome::kDamaged: break;
  }
  return movie::Fail(badMDBErr, what + ": a zlib chunk does not decode to its " +
                                    std::to_string(out.size()) + " bytes");
}

// Succeeds only when the stream ends by itself after exactly out.size() bytes. The casts to
// unsigned keep their value because ChunkedDisk caps both lengths of a compressed chunk far below
// 4 GiB.
movie::Status Bunzip(std::span<uint8_t> in, std::span<uint8_t> out, const std::string& what) {
#ifdef KESTRUNE_HAVE_BZIP2
  bz_stream b{};
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK)
    return movie::Fail(memFullErr, what + ": bzip2 would not start");
  b.next_in = reinterpret_cast<char*>(in.data());
  b.avail_in = static_cast<unsigned>(in.size());
  b.next_out = reinterpret_cast<char*>(out.data());
  b.avail_out = static_cast<unsigned>(out.size());
  int result = BZ_OK;
  while (result == BZ_OK && b.avail_out != 0 && b.avail_in != 0) result = BZ2_bzDecompress(&b);
  // A stream that fills out exactly must also end there.
  if (result == BZ_OK && b.avail_out == 0) {
    // With out full, bzip2 may still have its end marker to read, so it gets one more call with
    // room for a single byte. A byte that lands here means the stream is too long; a stream that
    // is cut off stays at BZ_OK and fails the test for BZ_STREAM_END below.
    char spare = 0;
    b.next_out = &spare;
    b.avail_out = 1;
    result = BZ2_bzDecompress(&b);
    if (result == BZ_OK && b.avail_out == 0) result = BZ_DATA_ERROR;
  }
  // The total also counts the spare byte, so a stream that ends right after one byte too many is
  // refused by its size. The state is freed before the result is judged, which covers failure as
  // well as success.
  const uint64_t produced = (uint64_t{b.total_out_hi32} << 32) | b.total_out_lo32;
  BZ2_bzDecompressEnd(&b);
  if (result != BZ_STREAM_END || produced != out.size())
    return movie::Fail(badMDBErr, what + ": a bzip2 chunk does not decode to its " +
                                      std::to_string(out.size()) + " bytes");
  return movie::Ok();
#else
  (void)in;
  (void)out;
  (void)what;
  return movie::Fail(badMDBErr, "bzip2 is not in this build");  // ChunkedDisk refuses first
#endif
}

class ChunkSource : public movie::ByteSource {
 public:
  ChunkSource(movie::File image, std::vector<Chunk> chunks, uint64_t size, std::string what)
      : image_(std::move(image)), chunks_(std::move(chunks)), size_(size), what_(std::move(what)) {}

  uint64_t Size() const override { return size_; }

  movie::Status ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset > size_ || out.size() > size_ - offset)
      return movie::Fail(eofErr, what_ + ": a read past the end of the disk");
    // The last chunk that starts at or before offset.
    auto it = std::upper_bound(chunks_.begin(), chunks_.end(), offset,
                               [](uint64_t at, const Chunk& c) { return at < c.start; });
    // The step back by one cannot underflow: the table is not empty and its first chunk starts at
    // 0, so upper_bound lands at least one past the beginning.
    std::size_t index = static_cast<std::size_t>(it - chunks_.begin()) - 1;
    // Each turn serves what one chunk can give. With chunks at 0 and 1000, 200 bytes from offset
    // 900 take 100 bytes at within = 900, then 100 from the next chunk at within = 0.
    for (std::size_t done = 0; done < out.size(); ++index) {
      const Chunk& chunk = chunks_[index];
      const uint64_t within = offset + done - chunk.start;
      const auto take =
          static_cast<std::size_t>(std::min<uint64_t>(chunk.length - within, out.size() - done));
      const std::span<uint8_t> part = out.subspan(done, take);
      switch (chunk.kind) {
        case Chunk::Kind::kZero: std::fill(part.begin(), part.end(), uint8_t{0}); break;
        case Chunk::Kind::kRaw: MOVIE_TRY(image_.ReadExactAt(chunk.stored + within, part)); break;
        default: {
          MOVIE_TRY(Decode(index));
          std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(within), take, part.begin());
        }
      }
      done += take;
    }
    return movie::Ok();
  }

 private:
  movie::Status Decode(std::size_t index) {
    if (heldIndex_ == index) return movie::Ok();
    // Forget the old chunk before its bytes are overwritten. If a step below fails, the next read
    // must decode again and not take half-written bytes for a finished chunk.
    heldIndex_ = SIZE_MAX;
    const Chunk& chunk = chunks_[index];
    std::vector<uint8_t> stored(static_cast<std::size_t>(chunk.storedLength));
    MOVIE_TRY(image_.ReadExactAt(chunk.stored, stored));
    held_.assign(static_cast<std::size_t>(chunk.length), 0);
    const std::string where =
        what_ + ": the chunk at byte " + std::to_string(chunk.start) + " of the disk";
    switch (chunk.kind) {
      case Chunk::Kind::kZlib: MOVIE_TRY(Inflate(stored, held_, where)); break;
      case Chunk::Kind::kBzip2: MOVIE_TRY(Bunzip(stored, held_, where)); break;
      case Chunk::Kind::kAdc: {
        auto written = DecodeAdc(stored, held_, where);
        MOVIE_TRY(written);
        // DecodeAdc refuses to write too much but accepts a stream that stops early, so a short
        // result has to be caught here.
        if (*written != held_.size())
          return movie::Fail(badMDBErr, where + ": ADC data decodes to " +
                                            std::to_string(*written) + " bytes, not its " +
                                            std::to_string(held_.size()));
        break;
      }
      default: break;
    }
    heldIndex_ = index;
    return movie::Ok();
  }

  movie::File image_;
  std::vector<Chunk> chunks_;
  uint64_t size_;
  std::string what_;
  std::size_t heldIndex_ = SIZE_MAX;
  std::vector<uint8_t> held_;  // the decoded bytes of chunk heldIndex_
};

}  // namespace

bool ReadsBzip2Chunks() {
#ifdef KESTRUNE_HAVE_BZIP2
  return true;
#else
  return false;
#endif
}

movie::Result<movie::File> ChunkedDisk(movie::File image, std::vector<Chunk> chunks,
                                       const std::string& what) {
  auto size = image.Size();
  MOVIE_TRY(size);
  const auto damaged = [&](const std::string& how) { return movie::Fail(badMDBErr, what + ": " + how); };
  if (chunks.size() > kMaxChunks)
    return damaged("more than " + std::to_string(kMaxChunks) + " chunks");
  // An empty chunk could share its start with a real one and be the one the binary search picks,
  // which would send the read on past the real chunk.
  std::erase_if(chunks, [](const Chunk& c) { return c.length == 0; });
  std::sort(chunks.begin(), chunks.end(),
            [](const Chunk& a, const Chunk& b) { return a.start < b.start; });
  std::vector<Chunk> table;
  table.reserve(chunks.size() + 1);
  uint64_t end = 0;
  for (const Chunk& c : chunks) {
    const std::string where = "the " + std::string(KindName(c.kind)) + " chunk at byte " +
                              std::to_string(c.start) + " of the disk";
    // In sorted order, comparing with the end of the previous chunk is enough to find any overlap.
    if (c.start < end) return damaged(where + " overlaps the one before it");
    if (c.kind == Chunk::Kind::kBzip2 && !ReadsBzip2Chunks())
      return damaged("bzip2 chunks cannot be read by this build (it has no bzip2 library)");
    // Keeps c.start + c.length from wrapping, since the gap test, the next overlap test and the
    // disk's size all build on that sum.
    if (c.length > UINT64_MAX - c.start) return damaged(where + " ends past any disk");
    if (c.kind != Chunk::Kind::kZero) {
      if (c.stored > *size || c.storedLength > *size - c.stored)
        return damaged(where + " is stored past the end of the image");
      if (c.kind == Chunk::Kind::kRaw) {
        // A raw chunk may be stored in more bytes than it holds; the surplus is not read. Raw
        // chunks have no size cap because they are not held in memory.
        if (c.storedLength < c.length) return damaged(where + " is stored in fewer bytes than it holds");
      } else if (c.length > kMaxDecodedChunk || c.storedLength > kMaxStoredChunk) {
        return damaged(where + " is larger than the cap of " +
                       std::to_string(kMaxDecodedChunk >> 20) + " MiB for one chunk");
      }
    }
    // Chunks of 512 bytes at 0 and at 2048 get a zero chunk of 1536 bytes at 512 between them, and
    // the disk ends at 2560.
    if (c.start > end) table.push_back(Chunk{Chunk::Kind::kZero, end, c.start - end, 0, 0});
    table.push_back(c);
    end = c.start + c.length;
  }
  if (end == 0) return damaged("its block map holds no chunks");
  // Copied out first, because image is moved into the source on the next line.
  std::string path = image.path();
  auto source = std::make_shared<ChunkSource>(std::move(image), std::move(table), end, what);
  return movie::File::FromSource(std::move(source), std::move(path));
}

}  // namespace hfs
