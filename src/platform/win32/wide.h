// UTF-8, the program's own form of every name and message, to and from the UTF-16 of the
// Win32 wide calls.
#ifndef KESTRUNE_PLATFORM_WIN32_WIDE_H
#define KESTRUNE_PLATFORM_WIN32_WIDE_H

#include <string>

namespace platform {

// Bytes that are no UTF-8 become U+FFFD.
std::wstring WidenUtf8(const std::string& utf8);
// Unpaired surrogates become U+FFFD.
std::string NarrowToUtf8(const std::wstring& wide);

}  // namespace platform

#endif
