// The emulated directory search (find.cpp).
#ifndef KESTRUNE_PLATFORM_POSIX_FIND_H
#define KESTRUNE_PLATFORM_POSIX_FIND_H

#include <string_view>

#include "layer.h"

namespace platform::posix {

// Declares a name matcher and a three-step search: FindFirst yields the handle, FindNext advances
// it and FindClose takes it last.
bool MatchesWindowsPattern(std::string_view pattern, std::string_view name);
FindHandle FindFirst(const char* pattern, FindData* data);
int FindNext(FindHandle search, FindData* data);
int FindClose(FindHandle search);

}  // namespace platform::posix

#endif
