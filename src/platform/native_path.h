// Windows-style names on a POSIX system. One drive, C:, whose root is '/'; '\' and '/' both
// separate directories; a name that does not exist as spelled is looked up again ignoring the
// case of letters, component by component, as on Windows.
#ifndef KESTRUNE_NATIVE_PATH_H
#define KESTRUNE_NATIVE_PATH_H

#include <optional>
#include <string>

namespace platform {

// The POSIX path for a Windows-style name ("C:\work\clip.mov", "clip.mov", "..\x",
// "C:clip.mov"), or nothing for a drive other than C:. A relative name stays relative to the
// current directory. Existing components are matched ignoring case when the exact spelling
// does not exist; components that do not exist are kept as written.
std::optional<std::string> ToNativePath(const char* windowsName);

}  // namespace platform

#endif
