// Names on Macintosh volumes: in the script of their Macintosh (HFS) and UTF-16 (HFS+) to UTF-8.
#include <algorithm>

#include "internal.h"
#include "mac_text.h"
#include "volume.h"

namespace hfs {

using movie::AppendUtf8;

// Decodes names for both volume kinds, with HfsName letting a recorded script override the image's
// encoding and Utf16ToUtf8 working through code units one character at a time.
std::string HfsName(const Image& image, std::span<const uint8_t> name, uint8_t script,
                    bool& readAsRoman) {
  const movie::MacEncoding chosen = image.encoding.value_or(movie::MacEncoding::kRoman);
  if (const auto recorded = movie::EncodingOfScript(script, chosen))
    return movie::MacTextToUtf8(name, *recorded);
  if (!image.encoding && std::any_of(name.begin(), name.end(), [](uint8_t b) { return b > 127; }))
    readAsRoman = true;
  return movie::MacTextToUtf8(name, chosen);
}

std::string Utf16ToUtf8(std::span<const uint16_t> units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      // An unpaired surrogate has no valid UTF-8 form, so it becomes the replacement character.
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace hfs
