// Drive, volume and directory queries, made through the platform layer's Win32-style calls.
#include <cstring>
#include <string>

#include "layer.h"
#include "util.h"

int32_t MaxNameLength = 0;
int32_t MaxPathLength = 0;

namespace {

// The root path that ReadNameLimits and HasFreeSpace share, its letter set on every call that
// names a drive, and the probe pattern of CheckDriveReady: without a backslash after the colon
// it lists the drive's current directory, not its root.
char RootPath[] = "C:\\";
char ProbePattern[] = "X:*.*";

constexpr int32_t kLongNameLimit = 256;
constexpr int32_t kShortNameLimit = 12;  // 8.3
constexpr int32_t kShortPathLimit = 80;
constexpr uint32_t kVolumeNameSize = 256;

const platform::Layer& Os() { return platform::CurrentLayer(); }

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

enum class EntryAction { Skip, Walk, AddSize };

// What GetDirectorySize does with an entry. The archive bit does not count; a directory with any
// other attribute is not entered but adds its size, which is 0.
EntryAction ActionFor(const platform::FindData& entry) {
  const uint32_t attributes = entry.dwFileAttributes & ~platform::kAttributeArchive;
  if (attributes == platform::kAttributeVolumeLabel) return EntryAction::Skip;
  if (attributes == platform::kAttributeDirectory) {
    return IsDotEntry(entry.cFileName) ? EntryAction::Skip : EntryAction::Walk;
  }
  return EntryAction::AddSize;
}

int AddWrapping(int total, uint32_t size) {
  return static_cast<int>(static_cast<uint32_t>(total) + size);
}

}  // namespace

int CheckDriveReady(char letter) {
  ProbePattern[0] = letter;
  platform::FindData entry{};
  const platform::FindHandle search = Os().findFirst(ProbePattern, &entry);
  if (search) {
    Os().findClose(search);
    return 0;
  }
  const uint32_t error = Os().lastError();
  if (error == platform::kErrorNotReady) return -1;
  if (error == platform::kErrorFileNotFound) return 0;  // readable, but empty
  return static_cast<int>(error);
}

int ReadNameLimits(int drive) {
  RootPath[0] = drive < 0 ? 'C' : static_cast<char>('A' + drive);
  char volumeName[kVolumeNameSize];
  char fileSystemName[kVolumeNameSize];
  uint32_t serialNumber = 0, maxComponentLength = 0, fileSystemFlags = 0;
  // The flags decide, not the call's result: a failed call reports no flags.
  Os().getVolumeInformation(RootPath, volumeName, kVolumeNameSize, &serialNumber,
                            &maxComponentLength, &fileSystemFlags, fileSystemName, kVolumeNameSize);
  if (fileSystemFlags != 0) {
    MaxNameLength = static_cast<int32_t>(maxComponentLength);
    MaxPathLength = kLongNameLimit;
    return 1;
  }
  MaxNameLength = kShortNameLimit;
  MaxPathLength = kShortPathLimit;
  return 0;
}

int HasFreeSpace(unsigned char drive, uint32_t bytesNeeded) {
  const char* root = nullptr;  // the current drive
  if (drive != 0) {
    RootPath[0] = static_cast<char>('A' - 1 + drive);
    root = RootPath;
  }
  uint32_t sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  // A drive that cannot be queried reports nothing, and so no room.
  Os().getDiskFreeSpace(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters);
  const uint32_t clusterSize = sectorsPerCluster * bytesPerSector;
  if (clusterSize == 0) return 0;
  return bytesNeeded / clusterSize < freeClusters ? 1 : 0;
}

int GetShortName(const char* name, char* out) {
  platform::FindData entry{};
  const platform::FindHandle search = Os().findFirst(name, &entry);
  if (!search) return -1;
  std::strcpy(out,
              entry.cAlternateFileName[0] != '\0' ? entry.cAlternateFileName : entry.cFileName);
  Os().findClose(search);
  return 0;
}

int GetDirectorySize(const char* directory, int total) {
  if (Os().changeDirectory(directory) != 0) {
    // Not entered, so not counted; the walk still ends in the directory's parent, as it does
    // after a directory it entered.
    Os().changeDirectory((std::string(directory) + "\\..").c_str());
    return total;
  }
  platform::FindData entry{};
  if (const platform::FindHandle search = Os().findFirst("*.*", &entry)) {
    do {
      switch (ActionFor(entry)) {
        case EntryAction::Walk:
          total = GetDirectorySize(entry.cFileName, total);
          break;
        case EntryAction::AddSize:
          total = AddWrapping(total, entry.nFileSizeLow);
          break;
        case EntryAction::Skip:
          break;
      }
    } while (Os().findNext(search, &entry));
    Os().findClose(search);
  }
  Os().changeDirectory("..");
  return total;
}
