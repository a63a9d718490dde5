// Macintosh text as UTF-8: the Mac Roman names of HFS volumes, resources and data references.
#ifndef KESTRUNE_IO_MAC_TEXT_H
#define KESTRUNE_IO_MAC_TEXT_H

#include <cstdint>
#include <span>
#include <string>

namespace movie {

// Appends the code point as UTF-8.
void AppendUtf8(std::string& out, uint32_t c);
// Mac Roman bytes (the whole 0x80-0xFF range) as UTF-8.
std::string MacRomanToUtf8(std::span<const uint8_t> bytes);

}  // namespace movie

#endif
