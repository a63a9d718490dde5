// On a POSIX host the native disk is the POSIX file interface as it is.
#include "disk.h"
#include "posix_files.h"

namespace platform {

Disk& NativeDisk() { return posix::PosixFiles(); }

}  // namespace platform
