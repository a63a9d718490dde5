// The file interface on Windows: kernel32 handles with positioned ReadFile and WriteFile,
// FlushFileBuffers, MoveFileExA with and without replacing, and the run-time's 64-bit stream
// positions. There is no copy inside the kernel between two open handles: CopyRange copies
// nothing and the caller's buffer does the work.
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "disk.h"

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
    HANDLE handle = CreateFileA(path.c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (mode != OpenMode::kCreateNew && Kind(path) == EntryKind::kFolder)
        return {Errc::kIsFolder, "is a folder, not a file"};
      return Failed(error);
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
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(Handle(file), to, nullptr, FILE_BEGIN) || !SetEndOfFile(Handle(file)))
      return Failed();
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

  IoStatus RenameNoReplace(const std::string& from, const std::string& to) override {
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces an existing file.
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return Failed();
    return IoOk();
  }

  IoStatus RenameReplace(const std::string& from, const std::string& to) override {
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return Failed();
    return IoOk();
  }

  IoStatus Remove(const std::string& path) override {
    if (!DeleteFileA(path.c_str())) return Failed();
    return IoOk();
  }

  EntryKind Kind(const std::string& path) override {
    return KindOfAttributes(GetFileAttributesA(path.c_str()));
  }

  EntryKind TargetKind(const std::string& path) override {
    HANDLE handle = CreateFileA(path.c_str(), 0,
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
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(JoinPath(folder.empty() ? "." : folder, "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return Failed();
    do {
      const std::string name = entry.cFileName;
      if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return IoOk();
  }

  bool IsTerminal(std::FILE* stream) override { return _isatty(_fileno(stream)) != 0; }

  IoStatus MakeFolder(const std::string& path) override {
    if (!CreateDirectoryA(path.c_str(), nullptr)) return Failed();
    return IoOk();
  }

  IoStatus SyncFolder(const std::string&) override { return IoOk(); }

  std::optional<std::string> CanonicalPath(const std::string& path) override {
    HANDLE handle = CreateFileA(path.empty() ? "." : path.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    char buffer[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleA(handle, buffer, sizeof buffer, 0);
    CloseHandle(handle);
    if (length == 0 || length >= sizeof buffer) return std::nullopt;
    std::string resolved(buffer, length);
    if (resolved.rfind("\\\\?\\", 0) == 0) resolved.erase(0, 4);
    return resolved;
  }
};

}  // namespace

Disk& NativeDisk() {
  static Win32Disk disk;
  return disk;
}

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

std::string ToHostName(const std::string& utf8) {
  if (utf8.empty()) return utf8;
  const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                       nullptr, 0);
  if (wide <= 0) return utf8;
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), wide);
  const int narrow = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), wide, nullptr,
                                         0, "_", nullptr);
  if (narrow <= 0) return utf8;
  std::string out(static_cast<std::size_t>(narrow), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), wide, out.data(), narrow, "_",
                      nullptr);
  return out;
}
char PreferredSeparator() { return '\\'; }

bool NameFits(const std::string& name) {
  if (name.size() <= 255) return true;
  const int units = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                                        nullptr, 0);
  return units > 0 && units <= 255;
}

std::size_t CharacterBoundary(const std::string& name, std::size_t at) {
  if (at >= name.size()) return name.size();
  std::size_t boundary = 0;
  for (std::size_t i = 0; i < at;) {
    const std::size_t next = i + (IsDBCSLeadByte(static_cast<BYTE>(name[i])) ? 2 : 1);
    if (next > at) break;
    boundary = i = next;
  }
  return boundary;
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
