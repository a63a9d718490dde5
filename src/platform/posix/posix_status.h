// An errno value as the status the command line's calls return.
#ifndef KESTRUNE_PLATFORM_POSIX_POSIX_STATUS_H
#define KESTRUNE_PLATFORM_POSIX_POSIX_STATUS_H

#include <cerrno>
#include <cstring>

#include "disk.h"

namespace platform::posix {

inline IoStatus StatusOf(int error) {
  const Errc code = error == ENOENT ? Errc::kNotFound
                    : error == EACCES || error == EPERM ? Errc::kDenied
                                                        : Errc::kOther;
  return {code, std::strerror(error)};
}

}  // namespace platform::posix

#endif
