// The file interface on POSIX: descriptors with pread and pwrite, fdatasync, renameat2 without
// replacing (link and unlink where the file system lacks it), and copy_file_range, FICLONERANGE
// and sync_file_range on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "disk.h"
#include "posix_files.h"

namespace platform {
namespace {

Errc ToErrc(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return Errc::kNotFound;
    case EEXIST: return Errc::kExists;
    case EISDIR: return Errc::kIsFolder;
    case ELOOP: return Errc::kIsLink;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return Errc::kNoSpace;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return Errc::kDenied;
    default: return Errc::kOther;
  }
}

IoStatus Failed(int error = errno) { return {ToErrc(error), std::strerror(error)}; }

int Descriptor(FileId file) { return static_cast<int>(file); }

#if defined(__linux__)
// An attribute that is not there, or of a name or on a file system that keeps none (a name
// outside the namespaces Linux knows, macOS's com.apple.ResourceFork), is not found.
IoStatus AttributeFailed(int error = errno) {
  if (error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP)
    return {Errc::kNotFound, std::strerror(error)};
  return Failed(error);
}
#endif

EntryKind KindOf(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(info.st_mode)) return EntryKind::kFolder;
  if (S_ISLNK(info.st_mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// A name that leads to something other than a file or a folder, said by what it is.
IoStatus NotAFile(const struct stat& info) {
  if (S_ISFIFO(info.st_mode)) return {Errc::kNotAFile, "a named pipe"};
  if (S_ISSOCK(info.st_mode)) return {Errc::kNotAFile, "a socket"};
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return {Errc::kNotAFile, "a device"};
  return {Errc::kNotAFile, "not a file"};
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

class PosixDisk final : public Disk {
 public:
  IoStatus Open(const std::string& path, OpenMode mode, FileId* file) override {
    *file = kNoFile;
    // Only a file is opened. A pipe, a device or a socket is refused by what the name leads to,
    // before its open could wait for a writer or start a device; the open itself neither waits
    // nor takes a terminal, and what it opened is checked again, in case the name changed.
    struct stat info;
    if (mode != OpenMode::kCreateNew && stat(path.c_str(), &info) == 0 &&
        !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
      return NotAFile(info);
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (mode) {
      case OpenMode::kRead: flags |= O_RDONLY; break;
      case OpenMode::kReadWrite: flags |= O_RDWR; break;
      case OpenMode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    }
    int fd;
    do {
      fd = open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Failed();
    if (fstat(fd, &info) != 0) {
      const int error = errno;
      close(fd);
      return Failed(error);
    }
    // POSIX lets a folder be opened for reading; it is no file to read.
    if (S_ISDIR(info.st_mode)) {
      close(fd);
      return {Errc::kIsFolder, "is a folder, not a file"};
    }
    if (!S_ISREG(info.st_mode)) {
      close(fd);
      return NotAFile(info);
    }
    const int status = fcntl(fd, F_GETFL);
    if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
      const int error = errno;
      close(fd);
      return Failed(error);
    }
    *file = fd;
    return IoOk();
  }

  IoStatus ReadAt(FileId file, uint64_t offset, void* out, std::size_t size,
                  std::size_t* got) override {
    *got = 0;
    auto* p = static_cast<unsigned char*>(out);
    while (*got < size) {
      const ssize_t n = pread(Descriptor(file), p + *got, size - *got,
                              static_cast<off_t>(offset + *got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failed();
      if (n == 0) break;
      *got += static_cast<std::size_t>(n);
    }
    return IoOk();
  }

  IoStatus WriteAt(FileId file, uint64_t offset, const void* bytes, std::size_t size) override {
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(Descriptor(file), p + done, size - done,
                               static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failed();
      if (n == 0) return Failed(ENOSPC);
      done += static_cast<std::size_t>(n);
    }
    return IoOk();
  }

  IoStatus Size(FileId file, uint64_t* size) override {
    struct stat info;
    if (fstat(Descriptor(file), &info) != 0) return Failed();
    *size = static_cast<uint64_t>(info.st_size);
    return IoOk();
  }

  IoStatus Truncate(FileId file, uint64_t size) override {
    if (ftruncate(Descriptor(file), static_cast<off_t>(size)) != 0) return Failed();
    return IoOk();
  }

  IoStatus Sync(FileId file) override {
    int result;
    do {
      result = fdatasync(Descriptor(file));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return Failed();
    return IoOk();
  }

  IoStatus StartWriteBack(FileId file, uint64_t offset, uint64_t length) override {
#if defined(__linux__)
    int result;
    do {
      result = sync_file_range(Descriptor(file), static_cast<off_t>(offset),
                               static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
    } while (result != 0 && errno == EINTR);
    // A file system or file that cannot start its write-back early is written back by Sync.
    if (result != 0 && errno != ENOSYS && errno != EINVAL && errno != ESPIPE &&
        errno != EOPNOTSUPP)
      return Failed();
#else
    (void)file, (void)offset, (void)length;
#endif
    return IoOk();
  }

  IoStatus Close(FileId file) override {
    // A close interrupted by a signal has closed the descriptor on Linux: never retried.
    if (close(Descriptor(file)) != 0 && errno != EINTR) return Failed();
    return IoOk();
  }

  IoStatus CopyRange(FileId in, uint64_t inOffset, FileId out, uint64_t outOffset,
                     uint64_t length, uint64_t* copied) override {
    *copied = 0;
#if defined(__linux__)
    // One step at a time: the kernel takes at most about 2 GiB per call anyway.
    constexpr uint64_t kStep = 1u << 30;
    auto from = static_cast<off_t>(inOffset);
    auto to = static_cast<off_t>(outOffset);
    while (*copied < length) {
      const auto step = static_cast<std::size_t>(length - *copied < kStep ? length - *copied : kStep);
      const ssize_t n = copy_file_range(Descriptor(in), &from, Descriptor(out), &to, step, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // The kernel cannot copy between these files: the caller's buffer will.
        if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
            errno == EBADF)
          break;
        return Failed();
      }
      if (n == 0) break;  // the source ended; the caller's own read reports it
      *copied += static_cast<uint64_t>(n);
    }
#else
    (void)in, (void)inOffset, (void)out, (void)outOffset, (void)length;
#endif
    return IoOk();
  }

  uint64_t CloneBlock(FileId file) override {
#if defined(__linux__) && defined(FICLONERANGE)
    struct statfs info;
    if (fstatfs(Descriptor(file), &info) == 0 && info.f_bsize > 0)
      return static_cast<uint64_t>(info.f_bsize);
#else
    (void)file;
#endif
    return 0;
  }

  IoStatus CloneRange(FileId in, uint64_t inOffset, FileId out, uint64_t outOffset,
                      uint64_t length, bool* cloned) override {
    *cloned = false;
#if defined(__linux__) && defined(FICLONERANGE)
    struct file_clone_range range{};
    range.src_fd = Descriptor(in);
    range.src_offset = inOffset;
    range.src_length = length;
    range.dest_offset = outOffset;
    int result;
    do {
      result = ioctl(Descriptor(out), FICLONERANGE, &range);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
      *cloned = true;
      return IoOk();
    }
    // What a copy would fail at too is reported; anything else is the file system declining
    // (EOPNOTSUPP, EXDEV, EINVAL, ETXTBSY...), and the caller copies.
    if (errno == EIO || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return Failed();
#else
    (void)in, (void)inOffset, (void)out, (void)outOffset, (void)length;
#endif
    return IoOk();
  }

  IoStatus RenameNoReplace(const std::string& from, const std::string& to) override {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      return IoOk();
    // File systems without the flag fall back to link and unlink.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Failed();
#endif
    // A second name, then the old one removed: link fails when the new name exists.
    if (link(from.c_str(), to.c_str()) != 0) return Failed();
    if (unlink(from.c_str()) != 0) {
      const int error = errno;
      unlink(to.c_str());
      return Failed(error);
    }
    return IoOk();
  }

  IoStatus RenameReplace(const std::string& from, const std::string& to) override {
    if (std::rename(from.c_str(), to.c_str()) != 0) return Failed();
    return IoOk();
  }

  IoStatus Remove(const std::string& path) override {
    // unlink, not remove: a folder of that name is not a file and stays.
    if (unlink(path.c_str()) != 0) return Failed();
    return IoOk();
  }

  IoStatus RemoveFolder(const std::string& path) override {
    if (rmdir(path.c_str()) != 0) return Failed();
    return IoOk();
  }

  EntryKind Kind(const std::string& path) override {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? KindOf(info) : EntryKind::kNone;
  }

  EntryKind TargetKind(const std::string& path) override {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? KindOf(info) : EntryKind::kNone;
  }

  IoStatus List(const std::string& folder, std::vector<std::string>* names) override {
    names->clear();
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir) return Failed();
    while (const dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    return IoOk();
  }

  bool IsTerminal(std::FILE* stream) override { return isatty(fileno(stream)) != 0; }

  IoStatus MakeFolder(const std::string& path) override {
    if (mkdir(path.c_str(), 0777) != 0) return Failed();
    return IoOk();
  }

  IoStatus SyncFolder(const std::string& folder) override {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Failed();
    const int result = fsync(fd);
    const int error = errno;
    close(fd);
    // Some file systems cannot sync a folder; their entries are as durable as they get.
    if (result != 0 && error != EINVAL && error != ENOTSUP) return Failed(error);
    return IoOk();
  }

  IoStatus SetModifiedTime(const std::string& path, int64_t unixSeconds) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(unixSeconds);
    times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return Failed();
    return IoOk();
  }

  IoStatus AttributeSize(const std::string& path, const std::string& attribute,
                         uint64_t* size) override {
    *size = 0;
#if defined(__linux__)
    const ssize_t length = lgetxattr(path.c_str(), attribute.c_str(), nullptr, 0);
    if (length < 0) return AttributeFailed();
    *size = static_cast<uint64_t>(length);
    return IoOk();
#else
    (void)path, (void)attribute;
    return {Errc::kNotFound, "this system keeps no extended attributes here"};
#endif
  }

  IoStatus ReadAttribute(const std::string& path, const std::string& attribute, uint64_t cap,
                         std::vector<uint8_t>* bytes) override {
    bytes->clear();
#if defined(__linux__)
    // The size asked first; an attribute that grows in between is asked again.
    for (;;) {
      uint64_t size = 0;
      if (IoStatus sized = AttributeSize(path, attribute, &size); !sized.ok()) return sized;
      if (size > cap) return {Errc::kNoSpace, "it holds more than " + std::to_string(cap) + " bytes"};
      bytes->resize(static_cast<std::size_t>(size));
      const ssize_t got = lgetxattr(path.c_str(), attribute.c_str(), bytes->data(), bytes->size());
      if (got >= 0) {
        bytes->resize(static_cast<std::size_t>(got));
        return IoOk();
      }
      if (errno != ERANGE) {
        bytes->clear();
        return AttributeFailed();
      }
    }
#else
    (void)cap;
    uint64_t size = 0;
    return AttributeSize(path, attribute, &size);
#endif
  }

  IoStatus RemoveAttribute(const std::string& path, const std::string& attribute) override {
#if defined(__linux__)
    if (lremovexattr(path.c_str(), attribute.c_str()) != 0) return AttributeFailed();
    return IoOk();
#else
    uint64_t size = 0;
    return AttributeSize(path, attribute, &size);
#endif
  }

  std::optional<std::string> CanonicalPath(const std::string& path) override {
    std::unique_ptr<char, decltype(&std::free)> resolved(
        realpath(path.empty() ? "." : path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
  }
};

}  // namespace

namespace posix {

Disk& PosixFiles() {
  static PosixDisk disk;
  return disk;
}

}  // namespace posix

bool IsPathSeparator(char c) { return c == '/'; }
bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }
std::string ToHostName(const std::string& utf8) { return utf8; }
char PreferredSeparator() { return '/'; }

bool NameFits(const std::string& name) { return name.size() <= 255; }

std::FILE* OpenFileStream(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

int SeekStream(std::FILE* stream, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

int SeekStreamToEnd(std::FILE* stream) { return fseeko(stream, 0, SEEK_END) == 0 ? 0 : -1; }

int64_t TellStream(std::FILE* stream) { return ftello(stream); }

int TruncateStream(std::FILE* stream, uint64_t length) {
  if (length > static_cast<uint64_t>(INT64_MAX)) return -1;
  if (std::fflush(stream) != 0) return -1;
  return ftruncate(fileno(stream), static_cast<off_t>(length)) == 0 ? 0 : -1;
}

}  // namespace platform
