// The file interface on Windows: kernel32 handles with positioned ReadFile and WriteFile,
// FlushFileBuffers, MoveFileExW with and without replacing, block cloning where the volume has it
// (ReFS), and the run-time's 64-bit stream positions. There is no copy inside the kernel between
// two open handles: CopyRange copies nothing and the caller's buffer does the work. Names are
// UTF-8; every call is the wide one, given the name as UTF-16 in its long form (\\?\C:\...,
// \\?\UNC\server\...), so that a path may pass the 260 characters of MAX_PATH.
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "disk.h"
#include "wide.h"

namespace platform {
namespace {

Errc ToErrc(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: return Errc::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return Errc::kExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return Errc::kNoSpace;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return Errc::kDenied;
    default: return Errc::kOther;
  }
}

std::string SystemText(DWORD error) {
  char buffer[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, buffer, sizeof buffer, nullptr);
  while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' ||
                        buffer[length - 1] == '.' || buffer[length - 1] == ' '))
    --length;
  if (length == 0) return "Windows error " + std::to_string(error);
  return std::string(buffer, length);
}

IoStatus Failed(DWORD error = GetLastError()) { return {ToErrc(error), SystemText(error)}; }

std::wstring Widen(const std::string& utf8) { return WidenUtf8(utf8); }

std::string Narrow(const wchar_t* wide, std::size_t units) {
  return NarrowToUtf8(std::wstring(wide, units));
}

constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";

// The name in the long form the wide calls take past MAX_PATH: made absolute (GetFullPathNameW
// also turns '/' into '\\' and drops what Windows drops from a name's end), then prefixed.
std::wstring LongPath(const std::string& path) {
  const std::wstring wide = Widen(path.empty() ? "." : path);
  if (wide.rfind(kLongPrefix, 0) == 0) return wide;
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return wide;
  full.resize(size);
  if (full.rfind(L"\\\\", 0) == 0) return kLongUncPrefix + full.substr(2);
  return kLongPrefix + full;
}

HANDLE Handle(FileId file) { return reinterpret_cast<HANDLE>(file); }

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

EntryKind KindOfAttributes(DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kNone;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  return EntryKind::kFile;
}

// Blocks handed to one ReadFile or WriteFile call.
constexpr std::size_t kMaxTransfer = 1u << 30;

// Block cloning, as ReFS volumes (and Dev Drives) offer it, by the control codes and layouts
// Microsoft documents for it; this tool chain's headers do not name them. A volume that answers
// the integrity query tells its cluster, the unit of a clone; others (NTFS, FAT, Wine's) refuse
// it, and every byte is copied.
constexpr DWORD kDuplicateExtentsToFile =
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 209, METHOD_BUFFERED, FILE_WRITE_ACCESS);
constexpr DWORD kGetIntegrityInformation =
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 159, METHOD_BUFFERED, FILE_ANY_ACCESS);

struct DuplicateExtentsData {
  HANDLE source;
  LARGE_INTEGER sourceOffset;
  LARGE_INTEGER targetOffset;
  LARGE_INTEGER byteCount;
};

struct IntegrityInformation {
  WORD checksumAlgorithm;
  WORD reserved;
  DWORD flags;
  DWORD checksumChunkSizeInBytes;
  DWORD clusterSizeInBytes;
};

bool SetLength(HANDLE handle, uint64_t length) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(length);
  return SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

// The stream of the file ("clip.mov:AFP_Resource"), in the long form.
std::wstring StreamPath(const std::string& path, const std::string& stream) {
  return LongPath(path) + L":" + Widen(stream);
}

// The stream opened for reading; of a link's own entry, never what it leads to.
HANDLE OpenStream(const std::string& path, const std::string& stream) {
  return CreateFileW(StreamPath(path, stream).c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

class Win32Disk final : public Disk {
 public:
  IoStatus Open(const std::string& path, OpenMode mode, FileId* file) override {
    *file = kNoFile;
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (mode != OpenMode::kRead) access |= GENERIC_WRITE;
    if (mode == OpenMode::kCreateNew) {
      // CREATE_NEW fails on any name that is taken, a link included: nothing is followed.
      disposition = CREATE_NEW;
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    HANDLE handle = CreateFileW(LongPath(path).c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (mode != OpenMode::kCreateNew && Kind(path) == EntryKind::kFolder)
        return {Errc::kIsFolder, "is a folder, not a file"};
      return Failed(error);
    }
    // A device (NUL, a console, a serial port) or a pipe is no file to read or write.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      const DWORD type = GetFileType(handle);
      CloseHandle(handle);
      return {Errc::kNotAFile, type == FILE_TYPE_PIPE ? "a named pipe" : "a device"};
    }
    *file = reinterpret_cast<FileId>(handle);
    return IoOk();
  }

  IoStatus ReadAt(FileId file, uint64_t offset, void* out, std::size_t size,
                  std::size_t* got) override {
    *got = 0;
    auto* p = static_cast<unsigned char*>(out);
    while (*got < size) {
      OVERLAPPED where = At(offset + *got);
      const DWORD ask = static_cast<DWORD>(size - *got < kMaxTransfer ? size - *got : kMaxTransfer);
      DWORD n = 0;
      if (!ReadFile(Handle(file), p + *got, ask, &n, &where)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        return Failed(error);
      }
      if (n == 0) break;
      *got += n;
    }
    return IoOk();
  }

  IoStatus WriteAt(FileId file, uint64_t offset, const void* bytes, std::size_t size) override {
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
      OVERLAPPED where = At(offset + done);
      const DWORD ask = static_cast<DWORD>(size - done < kMaxTransfer ? size - done : kMaxTransfer);
      DWORD n = 0;
      if (!WriteFile(Handle(file), p + done, ask, &n, &where)) return Failed();
      if (n == 0) return Failed(ERROR_DISK_FULL);
      done += n;
    }
    return IoOk();
  }

  IoStatus Size(FileId file, uint64_t* size) override {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(Handle(file), &length)) return Failed();
    *size = static_cast<uint64_t>(length.QuadPart);
    return IoOk();
  }

  IoStatus Truncate(FileId file, uint64_t size) override {
    if (!SetLength(Handle(file), size)) return Failed();
    return IoOk();
  }

  IoStatus Sync(FileId file) override {
    if (!FlushFileBuffers(Handle(file))) return Failed();
    return IoOk();
  }

  // The system has no early start of a range's write-back; FlushFileBuffers does the work.
  IoStatus StartWriteBack(FileId, uint64_t, uint64_t) override { return IoOk(); }

  IoStatus Close(FileId file) override {
    if (!CloseHandle(Handle(file))) return Failed();
    return IoOk();
  }

  IoStatus CopyRange(FileId, uint64_t, FileId, uint64_t, uint64_t, uint64_t* copied) override {
    *copied = 0;
    return IoOk();
  }

  uint64_t CloneBlock(FileId file) override {
    IntegrityInformation info{};
    DWORD returned = 0;
    if (!DeviceIoControl(Handle(file), kGetIntegrityInformation, nullptr, 0, &info, sizeof info,
                         &returned, nullptr) ||
        returned < sizeof info)
      return 0;
    return info.clusterSizeInBytes;
  }

  IoStatus CloneRange(FileId in, uint64_t inOffset, FileId out, uint64_t outOffset,
                      uint64_t length, bool* cloned) override {
    *cloned = false;
    // A clone lands only inside the file: the destination is lengthened first, and put back
    // when the volume refuses.
    LARGE_INTEGER size;
    if (!GetFileSizeEx(Handle(out), &size)) return Failed();
    const auto before = static_cast<uint64_t>(size.QuadPart);
    if (before < outOffset + length && !SetLength(Handle(out), outOffset + length)) {
      const DWORD error = GetLastError();
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return Failed(error);
      return IoOk();
    }
    DuplicateExtentsData extents{};
    extents.source = Handle(in);
    extents.sourceOffset.QuadPart = static_cast<LONGLONG>(inOffset);
    extents.targetOffset.QuadPart = static_cast<LONGLONG>(outOffset);
    extents.byteCount.QuadPart = static_cast<LONGLONG>(length);
    DWORD returned = 0;
    if (DeviceIoControl(Handle(out), kDuplicateExtentsToFile, &extents, sizeof extents, nullptr,
                        0, &returned, nullptr)) {
      *cloned = true;
      return IoOk();
    }
    const DWORD error = GetLastError();
    if (before < outOffset + length && !SetLength(Handle(out), before)) return Failed();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return Failed(error);
    return IoOk();
  }

  IoStatus RenameNoReplace(const std::string& from, const std::string& to) override {
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces an existing file.
    if (!MoveFileExW(LongPath(from).c_str(), LongPath(to).c_str(), MOVEFILE_WRITE_THROUGH))
      return Failed();
    return IoOk();
  }

  IoStatus RenameReplace(const std::string& from, const std::string& to) override {
    if (!MoveFileExW(LongPath(from).c_str(), LongPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return Failed();
    return IoOk();
  }

  IoStatus Remove(const std::string& path) override {
    if (!DeleteFileW(LongPath(path).c_str())) return Failed();
    return IoOk();
  }

  IoStatus RemoveFolder(const std::string& path) override {
    // RemoveDirectoryW also takes away a junction without entering it: only a real folder here.
    if (Kind(path) != EntryKind::kFolder) return {Errc::kOther, "not a folder"};
    if (!RemoveDirectoryW(LongPath(path).c_str())) return Failed();
    return IoOk();
  }

  EntryKind Kind(const std::string& path) override {
    return KindOfAttributes(GetFileAttributesW(LongPath(path).c_str()));
  }

  EntryKind TargetKind(const std::string& path) override {
    HANDLE handle = CreateFileW(LongPath(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return EntryKind::kNone;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known) return EntryKind::kOther;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kFolder
                                                              : EntryKind::kFile;
  }

  IoStatus List(const std::string& folder, std::vector<std::string>* names) override {
    names->clear();
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((LongPath(folder) + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return Failed();
    do {
      const std::string name = Narrow(entry.cFileName, wcslen(entry.cFileName));
      if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return IoOk();
  }

  bool IsTerminal(std::FILE* stream) override { return _isatty(_fileno(stream)) != 0; }

  IoStatus MakeFolder(const std::string& path) override {
    if (!CreateDirectoryW(LongPath(path).c_str(), nullptr)) return Failed();
    return IoOk();
  }

  IoStatus SyncFolder(const std::string&) override { return IoOk(); }

  IoStatus AttributeSize(const std::string& path, const std::string& attribute,
                         uint64_t* size) override {
    *size = 0;
    HANDLE handle = OpenStream(path, attribute);
    if (handle == INVALID_HANDLE_VALUE) return Failed();
    LARGE_INTEGER length;
    const BOOL known = GetFileSizeEx(handle, &length);
    const IoStatus status = known ? IoOk() : Failed();
    CloseHandle(handle);
    if (known) *size = static_cast<uint64_t>(length.QuadPart);
    return status;
  }

  IoStatus ReadAttribute(const std::string& path, const std::string& attribute, uint64_t cap,
                         std::vector<uint8_t>* bytes) override {
    bytes->clear();
    HANDLE handle = OpenStream(path, attribute);
    if (handle == INVALID_HANDLE_VALUE) return Failed();
    IoStatus status = IoOk();
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle, &length)) {
      status = Failed();
    } else if (static_cast<uint64_t>(length.QuadPart) > cap) {
      status = {Errc::kNoSpace, "it holds more than " + std::to_string(cap) + " bytes"};
    } else {
      bytes->resize(static_cast<std::size_t>(length.QuadPart));
      std::size_t done = 0;
      while (status.ok() && done < bytes->size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes->size() - done, kMaxTransfer));
        if (!ReadFile(handle, bytes->data() + done, want, &got, nullptr)) {
          status = Failed();
        } else if (got == 0) {
          bytes->resize(done);  // it shrank since its size was asked
          break;
        }
        done += got;
      }
      if (!status.ok()) bytes->clear();
    }
    CloseHandle(handle);
    return status;
  }

  IoStatus RemoveAttribute(const std::string& path, const std::string& attribute) override {
    if (!DeleteFileW(StreamPath(path, attribute).c_str())) return Failed();
    return IoOk();
  }

  IoStatus SetModifiedTime(const std::string& path, int64_t unixSeconds) override {
    HANDLE handle = CreateFileW(LongPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failed();
    // FILETIME counts 100 ns steps from 1601.
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
    const uint64_t ticks = static_cast<uint64_t>(unixSeconds + kSecondsFrom1601To1970) * 10000000ULL;
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(ticks);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    const BOOL set = SetFileTime(handle, nullptr, nullptr, &written);
    const IoStatus status = set ? IoOk() : Failed();
    CloseHandle(handle);
    return status;
  }

  std::optional<std::string> CanonicalPath(const std::string& path) override {
    HANDLE handle = CreateFileW(LongPath(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, 0);
    std::wstring buffer(size + 1, L'\0');
    const DWORD length =
        size == 0 ? 0 : GetFinalPathNameByHandleW(handle, buffer.data(), size + 1, 0);
    CloseHandle(handle);
    if (length == 0 || length > size) return std::nullopt;
    buffer.resize(length);
    if (buffer.rfind(kLongUncPrefix, 0) == 0) {
      buffer = L"\\\\" + buffer.substr(8);
    } else if (buffer.rfind(kLongPrefix, 0) == 0) {
      buffer.erase(0, 4);
    }
    return Narrow(buffer.data(), buffer.size());
  }
};

}  // namespace

Disk& NativeDisk() {
  static Win32Disk disk;
  return disk;
}

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }
bool IsAbsolutePath(const std::string& path) {
  return (!path.empty() && IsPathSeparator(path[0])) || (path.size() > 1 && path[1] == ':');
}

// Names are UTF-8 here as everywhere: the wide calls take every character.
std::string ToHostName(const std::string& utf8) { return utf8; }
char PreferredSeparator() { return '\\'; }

// 255 UTF-16 units, and no more than the 255 bytes of UTF-8 that file systems shared with POSIX
// systems hold (Samba's, Wine's host's).
bool NameFits(const std::string& name) { return name.size() <= 255; }

std::FILE* OpenFileStream(const std::string& path, const char* mode) {
  return _wfopen(LongPath(path).c_str(), Widen(mode).c_str());
}

int SeekStream(std::FILE* stream, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0 ? 0 : -1;
}

int SeekStreamToEnd(std::FILE* stream) { return _fseeki64(stream, 0, SEEK_END) == 0 ? 0 : -1; }

int64_t TellStream(std::FILE* stream) { return _ftelli64(stream); }

int TruncateStream(std::FILE* stream, uint64_t length) {
  if (length > static_cast<uint64_t>(INT64_MAX)) return -1;
  if (std::fflush(stream) != 0) return -1;
  return _chsize_s(_fileno(stream), static_cast<__int64>(length)) == 0 ? 0 : -1;
}

}  // namespace platform
