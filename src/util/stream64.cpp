// 64-bit positions and lengths on standard streams, on the 32-bit Windows build too, where
// fseek and ftell stop at 2 GiB: the platform layer's stream calls.
#include "disk.h"
#include "util.h"

int SeekStream64(FILE* stream, uint64_t offset) { return platform::SeekStream(stream, offset); }

int64_t TellStream64(FILE* stream) { return platform::TellStream(stream); }

int64_t StreamLength64(FILE* stream) {
  const int64_t length = platform::SeekStreamToEnd(stream) == 0 ? TellStream64(stream) : -1;
  std::rewind(stream);
  return length;
}

int TruncateStream64(FILE* stream, uint64_t length) {
  return platform::TruncateStream(stream, length);
}
