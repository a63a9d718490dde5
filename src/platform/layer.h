// The operating-system calls the drive, volume and directory queries make, with the Win32
// contract: a directory search by pattern (first, next, close) filling a find record, the last
// error code of the thread, volume information, disk free space, and a change of the current
// directory. On Windows each is the real kernel32 or run-time call; elsewhere it is our own
// emulation on POSIX, in which drive C: is '/' and no other drive exists (see native_path.h).
//
// The calls go through a table that tests may replace with a double, to play a drive without a
// disk or a volume with a given cluster size.
#ifndef KESTRUNE_PLATFORM_LAYER_H
#define KESTRUNE_PLATFORM_LAYER_H

#include <cstdint>

namespace platform {

// File attributes, as Windows numbers them.
constexpr uint32_t kAttributeReadOnly = 0x01;
constexpr uint32_t kAttributeHidden = 0x02;
constexpr uint32_t kAttributeSystem = 0x04;
constexpr uint32_t kAttributeVolumeLabel = 0x08;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;
constexpr uint32_t kAttributeReparsePoint = 0x400;  // symbolic links and junctions

// Error codes, as Windows numbers them.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorNotReady = 21;

// One directory entry of a search: the fields of the system's find record that we use.
struct FindData {
  uint32_t dwFileAttributes;
  uint32_t nFileSizeLow;        // the low 32 bits of a file's size; 0 for a directory
  char cFileName[260];          // the entry's name
  char cAlternateFileName[14];  // its 8.3 short name, or empty when it has none
};

// A search in progress; null when none started.
using FindHandle = void*;

// The calls. Results follow Win32: a BOOL (non-zero for success) where Win32 has one, 0 or -1
// for the change of directory as the run-time's chdir gives. On failure the error code is left
// for lastError.
struct Layer {
  // Starts a search for pattern (a name, possibly with a directory, with wildcards '*' and '?'
  // in its last component) and fills data with the first match.
  FindHandle (*findFirst)(const char* pattern, FindData* data);
  int (*findNext)(FindHandle search, FindData* data);  // 0 with kErrorNoMoreFiles at the end
  int (*findClose)(FindHandle search);
  uint32_t (*lastError)();
  // Any output pointer may be null. The sizes are those of the two name buffers.
  int (*getVolumeInformation)(const char* rootPath, char* volumeName, uint32_t volumeNameSize,
                              uint32_t* serialNumber, uint32_t* maxComponentLength,
                              uint32_t* fileSystemFlags, char* fileSystemName,
                              uint32_t fileSystemNameSize);
  // A null root path means the current drive.
  int (*getDiskFreeSpace)(const char* rootPath, uint32_t* sectorsPerCluster,
                          uint32_t* bytesPerSector, uint32_t* freeClusters,
                          uint32_t* totalClusters);
  int (*changeDirectory)(const char* path);
};

// The system's own calls.
const Layer& NativeLayer();
// The calls in use: the native ones unless a test replaced them.
const Layer& CurrentLayer();
// For tests: makes layer the one in use (null puts the native one back) and returns the one
// that was in use before. The table must outlive its use.
const Layer* ReplaceLayerForTesting(const Layer* layer);

}  // namespace platform

#endif
