// Macintosh text as UTF-8: the names of HFS volumes in the encoding of their script, and the Mac
// Roman names of resources and data references.
#ifndef KESTRUNE_IO_MAC_TEXT_H
#define KESTRUNE_IO_MAC_TEXT_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace movie {

// The Macintosh text encodings names are read in. Their tables are our own, the same on every
// host: generated from Perl's Encode by tools/mac-encodings into mac_encodings.inc.
enum class MacEncoding : uint8_t {
  kRoman,
  kJapanese,
  kChineseTrad,
  kChineseSimp,
  kKorean,
  kCyrillic,
  kCentralEurRoman,
  kGreek,
  kTurkish,
};
constexpr std::size_t kMacEncodingCount = 9;

// Its name as Perl's Encode spells it ("MacJapanese").
const char* MacEncodingName(MacEncoding encoding);
// The encoding of that name, whatever its letters' case; nothing for a name not known here.
std::optional<MacEncoding> MacEncodingNamed(std::string_view name);
// Every name, in order, separated by ", ".
std::string MacEncodingNames();

// The encoding of the script a Finder's extended information gives a name in (fdScript,
// frScript): its high bit set, a script code in the others. A script of several encodings (the
// Roman script's Turkish one) is read in `preferred` where that is one of them. Nothing when the
// high bit is clear or the script has no table here.
std::optional<MacEncoding> EncodingOfScript(uint8_t script, MacEncoding preferred);

// Appends the code point as UTF-8.
void AppendUtf8(std::string& out, uint32_t c);
// The bytes in the encoding as UTF-8, as Encode decodes them; a byte that makes no character
// (or a lead byte without its second one) becomes U+FFFD.
std::string MacTextToUtf8(std::span<const uint8_t> bytes, MacEncoding encoding);
std::string MacTextToUtf8(std::string_view bytes, MacEncoding encoding);
// Mac Roman bytes as UTF-8.
std::string MacRomanToUtf8(std::span<const uint8_t> bytes);
std::string MacRomanToUtf8(std::string_view bytes);

}  // namespace movie

#endif
