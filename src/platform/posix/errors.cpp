/*
 * Holds the code a failed search leaves for its thread; a successful search does not clear it, so
 * it means something only right after a failure.
 */
#include "errors.h"

#include <cerrno>

#include "layer.h"

namespace platform::posix {
namespace {

// One thread calls the layer, as on Windows each thread has its own code.
thread_local uint32_t lastError = 0;

constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorGeneralFailure = 31;
constexpr uint32_t kErrorNameTooLong = 206;

}  // namespace

void SetLastError(uint32_t code) { lastError = code; }

uint32_t LastError() { return lastError; }

// FindFirst passes kErrorPathNotFound because its opendir looks for the directory itself, so
// ENOENT gives 3 there, not 2.
uint32_t ErrorFromErrno(int error, uint32_t notFound) {
  switch (error) {
    case ENOENT: return notFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case ENOMEM: return kErrorNotEnoughMemory;
    case ENAMETOOLONG: return kErrorNameTooLong;
    // Even 0 ends up here as 31, so translate only after a failure.
    default: return kErrorGeneralFailure;
  }
}

}  // namespace platform::posix
