// The emulated layer on POSIX: volume information and free space from statvfs, the change of
// directory through chdir, and the table of all calls.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "errors.h"
#include "find.h"
#include "layer.h"
#include "native_path.h"

namespace platform::posix {
namespace {

// Volume flags, as Windows numbers them.
constexpr uint32_t kCasePreservedNames = 0x02;
constexpr uint32_t kUnicodeOnDisk = 0x04;
constexpr uint32_t kReadOnlyVolume = 0x80000;
constexpr char kFileSystemName[] = "POSIX";
constexpr uint32_t kSectorSize = 512;

// statvfs of the volume holding rootPath (null: the current directory), or nothing with the
// error left for LastError.
std::optional<struct statvfs> QueryVolume(const char* rootPath) {
  const std::optional<std::string> native =
      rootPath ? ToNativePath(rootPath) : std::optional<std::string>(".");
  if (!native) {
    SetLastError(kErrorPathNotFound);
    return std::nullopt;
  }
  struct statvfs volume;
  // ToNativePath answers an empty name with an empty string, which statvfs would refuse, so it
  // stands for the current directory too.
  if (statvfs(native->empty() ? "." : native->c_str(), &volume) != 0) {
    SetLastError(ErrorFromErrno(errno, kErrorPathNotFound));
    return std::nullopt;
  }
  return volume;
}

// Saturates instead of wrapping: 5,000,000,000 blocks give 4,294,967,295, where a plain cast would
// give 705,032,704.
uint32_t CapTo32Bits(unsigned long long count) {
  return static_cast<uint32_t>(std::min<unsigned long long>(count, UINT32_MAX));
}

// Here size counts the terminating zero, and strncpy writes none when it cuts a name, hence the
// explicit last byte: with size 4, "POSIX" becomes "POS".
void CopyName(char* out, uint32_t size, const char* name) {
  if (!out || size == 0) return;
  std::strncpy(out, name, size - 1);
  out[size - 1] = '\0';
}

template <typename T>
void Store(T* out, T value) {
  if (out) *out = value;
}

// Returns 1, or 0 with the outputs untouched and the error left for LastError; the volume name is
// reported as empty.
int QueryVolumeInformation(const char* rootPath, char* volumeName, uint32_t volumeNameSize,
                           uint32_t* serialNumber, uint32_t* maxComponentLength,
                           uint32_t* fileSystemFlags, char* fileSystemName,
                           uint32_t fileSystemNameSize) {
  const std::optional<struct statvfs> volume = QueryVolume(rootPath);
  if (!volume) return 0;
  CopyName(volumeName, volumeNameSize, "");
  CopyName(fileSystemName, fileSystemNameSize, kFileSystemName);
  Store(serialNumber, static_cast<uint32_t>(volume->f_fsid));
  Store(maxComponentLength, CapTo32Bits(volume->f_namemax));
  uint32_t flags = kCasePreservedNames | kUnicodeOnDisk;
  if (volume->f_flag & ST_RDONLY) flags |= kReadOnlyVolume;
  Store(fileSystemFlags, flags);
  return 1;
}

// Clusters are the file system's blocks, described as so many 512-byte sectors.
int QueryDiskFreeSpace(const char* rootPath, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                       uint32_t* freeClusters, uint32_t* totalClusters) {
  const std::optional<struct statvfs> volume = QueryVolume(rootPath);
  if (!volume) return 0;
  // f_blocks and f_bavail count units of f_frsize, so that size comes first and f_bsize serves
  // only when it is zero.
  const uint32_t blockSize = CapTo32Bits(volume->f_frsize ? volume->f_frsize : volume->f_bsize);
  // The two stored values multiply to the block size: 4096 becomes 8 sectors of 512, while 1000,
  // no multiple of 512, becomes 1 sector of 1000.
  const bool wholeSectors = blockSize >= kSectorSize && blockSize % kSectorSize == 0;
  Store(bytesPerSector, wholeSectors ? kSectorSize : blockSize);
  Store(sectorsPerCluster, wholeSectors ? blockSize / kSectorSize : 1u);
  // f_bavail leaves out blocks reserved for privileged users, so free means usable by an ordinary
  // process.
  Store(freeClusters, CapTo32Bits(volume->f_bavail));
  Store(totalClusters, CapTo32Bits(volume->f_blocks));
  return 1;
}

// Unlike the two queries, success is 0 and failure -1.
int ChangeDirectory(const char* path) {
  const std::optional<std::string> native = ToNativePath(path);
  if (!native) {
    // A drive other than C: fails before chdir could set errno, so it is set by hand.
    errno = ENOENT;
    SetLastError(kErrorPathNotFound);
    return -1;
  }
  if (chdir(native->c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno, kErrorPathNotFound));
    return -1;
  }
  return 0;
}

// The initialisers are positional: their order must follow the members of Layer.
constexpr Layer kNativeLayer = {
    FindFirst,          FindNext,       FindClose, LastError, QueryVolumeInformation,
    QueryDiskFreeSpace, ChangeDirectory};

}  // namespace
}  // namespace platform::posix

namespace platform {

const Layer& NativeLayer() { return posix::kNativeLayer; }

}  // namespace platform
