// The emulated layer's last error code, in Windows numbering, and the translation of errno.
#ifndef KESTRUNE_PLATFORM_POSIX_ERRORS_H
#define KESTRUNE_PLATFORM_POSIX_ERRORS_H

#include <cstdint>

namespace platform::posix {

void SetLastError(uint32_t code);
uint32_t LastError();
// The Windows code for an errno value; notFound is the code for ENOENT, which Windows splits
// into "file not found" and "path not found" by what was missing.
uint32_t ErrorFromErrno(int error, uint32_t notFound);

}  // namespace platform::posix

#endif
