// The POSIX file interface itself, which the native disk is on a POSIX host and which the
// browser's face of the layer stands on for all that it does not replace.
#ifndef KESTRUNE_PLATFORM_POSIX_POSIX_FILES_H
#define KESTRUNE_PLATFORM_POSIX_POSIX_FILES_H

#include "disk.h"

namespace platform::posix {

Disk& PosixFiles();

}  // namespace platform::posix

#endif
