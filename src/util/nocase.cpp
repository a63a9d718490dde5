// Case-insensitive comparison over the A to Z fold of the platform layer.
#include "text.h"
#include "util.h"

int CompareNoCaseN(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const int ca = static_cast<unsigned char>(platform::FoldAToZ(a[i]));
    const int cb = static_cast<unsigned char>(platform::FoldAToZ(b[i]));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

int CompareNoCase(const char* a, const char* b) {
  return CompareNoCaseN(a, b, static_cast<std::size_t>(-1));
}
