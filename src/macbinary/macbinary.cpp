/*
 * Recognizes a MacBinary file by its header, copies its resource fork out and slides its data fork
 * down over the header. The calls share nothing but the stream: each one reads the header again
 * from the start of the file and works out its offsets from the big-endian lengths there.
 * Extraction must therefore come before stripping, which destroys the header and cuts off the
 * resource fork.
 */
#include "macbinary.h"

#include <memory>
#include <new>

#include "crc.h"
#include "util.h"

namespace {

// Header offsets.
constexpr std::size_t OldVersionAt = 0;
constexpr std::size_t DataLengthAt = 83;
constexpr std::size_t ResourceLengthAt = 87;
constexpr std::size_t CreationDateAt = 91;
constexpr std::size_t ModificationDateAt = 95;
constexpr std::size_t CommentLengthAt = 99;
constexpr std::size_t SecondaryHeaderLengthAt = 120;

bool AllZero(const unsigned char* p, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// The length is widened before 127 is added, so one near the 32-bit limit can't wrap: 0xFFFFFFFF
// gives 0x100000000. 0 and 128 stay as they are, and 129 gives 256.
uint64_t RoundUpTo128(uint32_t length) {
  return (uint64_t{length} + 127) & ~uint64_t{127};
}

// The four tests of the classic reader: old version 0, a name, a creation date, and forks.
bool PassesClassicTests(const unsigned char* h) {
  // The eight bytes from offset 83 are the two fork lengths side by side, so a file with just one
  // fork passes.
  return h[OldVersionAt] == 0 && h[MacBinaryNameLengthAt] != 0 && !AllZero(h + CreationDateAt, 4) &&
         !AllZero(h + DataLengthAt, 8);
}

// Rewinding also clears the stream's end-of-file and error marks, so what ExtractResourceFork
// later asks of them concerns its own reads. A file shorter than the header gives -1.
int ReadHeader(FILE* stream, MacBinaryHeader* header) {
  std::rewind(stream);
  return std::fread(header->bytes, 1, MacBinaryHeaderSize, stream) == MacBinaryHeaderSize ? 0 : -1;
}

// Owns a stream and closes it; Close reports whether the flush and close succeeded.
class OwnedStream {
 public:
  explicit OwnedStream(FILE* stream) : stream_(stream) {}
  OwnedStream(const OwnedStream&) = delete;
  OwnedStream& operator=(const OwnedStream&) = delete;
  ~OwnedStream() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  FILE* get() const { return stream_; }
  // To be called at most once, on an open stream. The stream is closed even when the flush failed,
  // and the pointer is cleared so that the destructor doesn't close it again.
  bool Close() {
    const bool flushed = std::fflush(stream_) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    return flushed && closed;
  }

 private:
  FILE* stream_;
};

}  // namespace

uint32_t DataForkLength(const MacBinaryHeader& header) {
  return LoadU32BE(header.bytes + DataLengthAt);
}

uint32_t ResourceForkLength(const MacBinaryHeader& header) {
  return LoadU32BE(header.bytes + ResourceLengthAt);
}

// A data fork of 200 bytes takes up 256, so the resource fork starts at 128 + 256 = 384.
uint64_t ResourceForkOffset(const MacBinaryHeader& header) {
  return MacBinaryHeaderSize + RoundUpTo128(DataForkLength(header));
}

uint16_t MacBinaryCrc16(const unsigned char* bytes, std::size_t count) {
  return Crc16XmodemUpdate(0, bytes, count);
}

uint16_t Crc16XmodemUpdate(uint16_t crc, const unsigned char* bytes, std::size_t count) {
  return movie::Crc16Xmodem(crc, bytes, count);
}

int PassesMacBinaryTests(const MacBinaryHeader& header) {
  return PassesClassicTests(header.bytes) ? 1 : 0;
}

uint16_t SecondaryHeaderLength(const MacBinaryHeader& header) {
  return LoadU16BE(header.bytes + SecondaryHeaderLengthAt);
}

uint16_t CommentLength(const MacBinaryHeader& header) {
  return LoadU16BE(header.bytes + CommentLengthAt);
}

uint32_t MacBinaryCreationDate(const MacBinaryHeader& header) {
  return LoadU32BE(header.bytes + CreationDateAt);
}

uint32_t MacBinaryModificationDate(const MacBinaryHeader& header) {
  return LoadU32BE(header.bytes + ModificationDateAt);
}

// An offset is never below 128, which leaves 0 free to mean "not MacBinary".
int64_t IsMacBinary(FILE* stream) {
  const int64_t fileLength = StreamLength64(stream);
  MacBinaryHeader header;
  if (fileLength < static_cast<int64_t>(MacBinaryHeaderSize) || ReadHeader(stream, &header) != 0 ||
      !PassesClassicTests(header.bytes)) {
    std::rewind(stream);
    return 0;
  }
  const uint64_t offset = ResourceForkOffset(header);
  if (SeekStream64(stream, offset) != 0) {
    std::rewind(stream);
    return 0;
  }
  return static_cast<int64_t>(offset);
}

int ExtractResourceFork(FILE* stream, const char* companionName) {
  OwnedStream companion(std::fopen(companionName, "w+b"));
  if (companion.get() == nullptr) return -1;
  MacBinaryHeader header;
  // Seeks to the fork itself, so the position IsMacBinary left doesn't matter.
  bool copied = ReadHeader(stream, &header) == 0 &&
                SeekStream64(stream, ResourceForkOffset(header)) == 0;
  // A fork cut short by the end of the file keeps what there is of it; a failed read or write
  // keeps nothing.
  if (copied && CopyBytes(stream, companion.get(), ResourceForkLength(header)) != 0)
    copied = std::feof(stream) && !std::ferror(stream) && !std::ferror(companion.get());
  // Close stands first so that it runs even after a failed copy: the companion is closed before it
  // is removed, and a failed final flush counts as a failure.
  copied = companion.Close() && copied;
  if (!copied) {
    std::remove(companionName);
    return -1;
  }
  return 0;
}

int StripMacBinaryHeader(FILE* stream) {
  MacBinaryHeader header;
  const int64_t fileLength = StreamLength64(stream);
  if (ReadHeader(stream, &header) != 0) return -1;
  const uint64_t dataLength = DataForkLength(header);
  // The negative length is ruled out before the cast, which would turn it into a huge size. This
  // test and the buffer's allocation come before the first write, so failing here leaves the file
  // unchanged.
  if (fileLength < 0 || MacBinaryHeaderSize + dataLength > static_cast<uint64_t>(fileLength)) {
    return -1;
  }
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[StripBufferSize]());
  if (!buffer) return -1;

  // Only the data fork moves: everything after it is cut off below.
  uint64_t readAt = MacBinaryHeaderSize;
  uint64_t writeAt = 0;
  uint64_t left = dataLength;
  // Copying upward within one file works because writing stays 128 bytes behind reading, and each
  // chunk is wholly in the buffer before it is written. For 20000 bytes, the first pass moves
  // 16384 from 128 to 0, the second 3616 from 16512 to 16384.
  while (left != 0) {
    const std::size_t chunk = left < StripBufferSize ? static_cast<std::size_t>(left) : StripBufferSize;
    if (SeekStream64(stream, readAt) != 0) return -1;
    const std::size_t got = std::fread(buffer.get(), 1, chunk, stream);
    // A short read is fine, since the counters advance by what was got; nothing at all would loop
    // forever.
    if (got == 0) return -1;
    // C requires a reposition between reading and writing on an update stream, so both seeks are
    // needed even where the position would already be right.
    if (SeekStream64(stream, writeAt) != 0) return -1;
    if (std::fwrite(buffer.get(), 1, got, stream) != got) return -1;
    readAt += got;
    writeAt += got;
    left -= got;
  }
  // With an empty data fork the loop never runs and the file is cut to nothing.
  if (TruncateStream64(stream, dataLength) != 0) return -1;
  return SeekStream64(stream, 0);
}
