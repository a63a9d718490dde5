// Fuzz harness for the Macintosh text decoder: any bytes, decoded in every Macintosh encoding,
// give UTF-8, never a surrogate, and a replacement character at most for each byte.
#include <string>

#include "fuzz_volumes.h"
#include "mac_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (std::size_t e = 0; e < movie::kMacEncodingCount; ++e) {
    const std::string text = movie::MacTextToUtf8(bytes, static_cast<movie::MacEncoding>(e));
    if (!hfs_fuzz::IsUtf8(text)) std::abort();
    // No byte gives more than a sequence of five code points of three bytes each.
    if (text.size() > 15 * size) std::abort();
  }
  return 0;
}
