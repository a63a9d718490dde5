// 64-bit positions and lengths on standard streams, on the 32-bit Windows build too, where
// fseek and ftell stop at 2 GiB.
#include "util.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/types.h>
#include <unistd.h>
#endif

int SeekStream64(FILE* stream, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
#ifdef _WIN32
  return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0 ? 0 : -1;
#else
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
#endif
}

int64_t TellStream64(FILE* stream) {
#ifdef _WIN32
  return _ftelli64(stream);
#else
  return ftello(stream);
#endif
}

int64_t StreamLength64(FILE* stream) {
#ifdef _WIN32
  const int moved = _fseeki64(stream, 0, SEEK_END);
#else
  const int moved = fseeko(stream, 0, SEEK_END);
#endif
  const int64_t length = moved == 0 ? TellStream64(stream) : -1;
  std::rewind(stream);
  return length;
}

int TruncateStream64(FILE* stream, uint64_t length) {
  if (length > static_cast<uint64_t>(INT64_MAX)) return -1;
  if (std::fflush(stream) != 0) return -1;
#ifdef _WIN32
  return _chsize_s(_fileno(stream), static_cast<__int64>(length)) == 0 ? 0 : -1;
#else
  return ftruncate(fileno(stream), static_cast<off_t>(length)) == 0 ? 0 : -1;
#endif
}
