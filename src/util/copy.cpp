#include <cstdlib>

#include "util.h"

int CopyBytes(FILE* src, FILE* dst, uint32_t count) {
  // 2048 elements of 20 bytes, zero-filled.
  void* buffer = std::calloc(2048, 20);
  if (buffer == nullptr) return -1;
  std::size_t chunk = CopyBufferSize;
  int result = 0;
  while (count != 0) {
    if (count < chunk) chunk = count;
    const std::size_t got = std::fread(buffer, 1, chunk, src);
    if (got == 0) {
      result = -1;  // the source ended before the count was reached
      break;
    }
    // The chunk size never grows again once lowered.
    if (got < chunk) chunk = got;
    if (std::fwrite(buffer, 1, got, dst) != got) {
      result = -1;
      break;
    }
    count -= static_cast<uint32_t>(got);
  }
  std::free(buffer);
  return result;
}
