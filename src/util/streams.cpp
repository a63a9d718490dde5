// Text-stream readers and the 256-byte name record, over the standard library's buffered streams.
#include <cstdint>
#include <cstring>

#include "util.h"

namespace {

// FindInStream reads each candidate into a scratch array of this size, terminator included.
constexpr std::size_t SearchScratchSize = 256;
constexpr std::size_t MaxSearchLength = SearchScratchSize - 1;

// The name record: 0x5C, 0xFF, a length byte, the name, zero fill to 256 bytes.
constexpr std::size_t NameRecordSize = 256;
constexpr std::size_t NameRecordHeaderSize = 3;
constexpr std::size_t MaxRecordNameLength = NameRecordSize - NameRecordHeaderSize;  // 253
constexpr int NameRecordMark = 0x5C;
constexpr int NameRecordFlag = 0xFF;

bool IsLineEnd(int c) { return c == '\r' || c == '\n'; }

// Whether the stream continues, from its current position, with text (compared ignoring the
// case of A to Z). Reads length bytes at most, in one fread.
bool StreamContinuesWith(FILE* stream, const char* text, std::size_t length) {
  char scratch[SearchScratchSize];
  const std::size_t got = std::fread(scratch, 1, length, stream);
  scratch[got] = '\0';
  return got == length && CompareNoCase(text, scratch) == 0;
}

}  // namespace

int FindInStream(FILE* stream, const char* text) {
  const std::size_t length = std::strlen(text);
  if (length > MaxSearchLength) return -1;  // would not fit the scratch array; nothing is read
  // The first byte is compared exactly, as an unsigned value; an empty text looks for a zero byte.
  const int first = static_cast<unsigned char>(text[0]);
  int count = 0;
  for (;;) {
    const int c = std::fgetc(stream);
    ++count;
    if (c == EOF) return -1;
    if (c != first) continue;
    std::ungetc(c, stream);
    const int64_t candidate = TellStream64(stream);
    const bool match = StreamContinuesWith(stream, text, length);
    // On a match the next read returns the match's first byte; otherwise the search resumes
    // just after the candidate's first byte, so overlapping candidates are all tried.
    SeekStream64(stream, static_cast<uint64_t>(match ? candidate : candidate + 1));
    if (match) return count - 1;
  }
}

int SkipToByte(FILE* stream, int byte) {
  // A negative value (a signed character above 0x7F) never equals a byte that fgetc returns.
  for (int count = 0;; ++count) {
    const int c = std::fgetc(stream);
    if (c == EOF) return -1;
    if (c == byte) return count;
  }
}

int ReadLine(char* buffer, int size, FILE* stream) {
  if (size <= 1) return 0;
  int count = 0;
  for (int pass = 0; pass < size; ++pass) {
    const int c = std::fgetc(stream);
    if (c == EOF) break;
    buffer[count++] = static_cast<char>(c);
    if (IsLineEnd(c)) {
      // Two line-end characters in a row, whichever they are, form one line end.
      const int next = std::fgetc(stream);
      if (IsLineEnd(next)) {
        buffer[count++] = static_cast<char>(next);
      } else {
        std::ungetc(next, stream);  // pushing back EOF changes nothing
      }
      break;
    }
  }
  buffer[count] = '\0';
  return count;
}

int WriteNameRecord(FILE* stream, const char* name) {
  // A longer name is cut to what the record holds, so the record always stays 256 bytes.
  std::size_t length = std::strlen(name);
  if (length > MaxRecordNameLength) length = MaxRecordNameLength;
  std::fputc(NameRecordMark, stream);
  std::fputc(NameRecordFlag, stream);
  std::fputc(static_cast<int>(length), stream);
  std::fwrite(name, 1, length, stream);
  unsigned char fill[NameRecordSize];
  std::memset(fill, 0, sizeof fill);
  const std::size_t fillLength = MaxRecordNameLength - length;
  return std::fwrite(fill, 1, fillLength, stream) == fillLength ? 1 : 0;
}
