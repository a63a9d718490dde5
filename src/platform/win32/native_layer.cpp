// The layer on Windows: each call is the real kernel32 or run-time call; only the find record
// and the handle change form.
#include <direct.h>
#include <windows.h>

#include <cstring>

#include "layer.h"

namespace platform {
namespace {

// CopyRecord copies each name array whole, with the size taken from the destination, so a smaller
// Win32 array would be read past its end.
static_assert(sizeof(FindData::cFileName) == sizeof(WIN32_FIND_DATAA::cFileName));
static_assert(sizeof(FindData::cAlternateFileName) == sizeof(WIN32_FIND_DATAA::cAlternateFileName));

// Only the low half of the size is carried over: a file of 4 GiB plus 10 bytes shows as 10.
void CopyRecord(const WIN32_FIND_DATAA& found, FindData* data) {
  data->dwFileAttributes = found.dwFileAttributes;
  data->nFileSizeLow = found.nFileSizeLow;
  std::memcpy(data->cFileName, found.cFileName, sizeof data->cFileName);
  std::memcpy(data->cAlternateFileName, found.cAlternateFileName, sizeof data->cAlternateFileName);
}

// Callers may pass null for a value they do not want; it is then dropped.
template <typename T>
void Store(T* out, DWORD value) {
  if (out) *out = static_cast<T>(value);
}

// A failed search comes back as null, not INVALID_HANDLE_VALUE, and leaves data untouched.
FindHandle FindFirst(const char* pattern, FindData* data) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return nullptr;
  CopyRecord(found, data);
  return search;
}

// Returns 0 both at the end of the listing and on an error; LastError tells them apart, with
// ERROR_NO_MORE_FILES for the end.
int FindNext(FindHandle search, FindData* data) {
  WIN32_FIND_DATAA found;
  if (!FindNextFileA(static_cast<HANDLE>(search), &found)) return 0;
  CopyRecord(found, data);
  return 1;
}

int FindEnd(FindHandle search) { return ::FindClose(static_cast<HANDLE>(search)); }

// The value belongs to the calling thread and later calls may replace it, so read it straight
// after the failure.
uint32_t LastError() { return ::GetLastError(); }

int QueryVolumeInformation(const char* rootPath, char* volumeName, uint32_t volumeNameSize,
                           uint32_t* serialNumber, uint32_t* maxComponentLength,
                           uint32_t* fileSystemFlags, char* fileSystemName,
                           uint32_t fileSystemNameSize) {
  // Starting at zero means a failed call that writes nothing stores zeros.
  DWORD serial = 0, maxComponent = 0, flags = 0;
  const BOOL done =
      GetVolumeInformationA(rootPath, volumeName, volumeNameSize, &serial, &maxComponent, &flags,
                            fileSystemName, fileSystemNameSize);
  Store(serialNumber, serial);
  Store(maxComponentLength, maxComponent);
  Store(fileSystemFlags, flags);
  return done;
}

int QueryDiskFreeSpace(const char* rootPath, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                       uint32_t* freeClusters, uint32_t* totalClusters) {
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  const BOOL done = GetDiskFreeSpaceA(rootPath, &sectors, &bytes, &free, &total);
  Store(sectorsPerCluster, sectors);
  Store(bytesPerSector, bytes);
  Store(freeClusters, free);
  Store(totalClusters, total);
  return done;
}

// Unlike the queries above, 0 means success here and -1 failure.
int ChangeDirectory(const char* path) { return _chdir(path); }

// The entries are matched by position, so their order must follow the members of Layer.
constexpr Layer kNativeLayer = {
    FindFirst,          FindNext,       FindEnd, LastError, QueryVolumeInformation,
    QueryDiskFreeSpace, ChangeDirectory};

}  // namespace

const Layer& NativeLayer() { return kNativeLayer; }

}  // namespace platform
