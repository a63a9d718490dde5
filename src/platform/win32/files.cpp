// The run-time file functions on Windows: the C run-time's drive, directory and descriptor
// calls and kernel32's file search and creation.
#include "runtime_files.h"

#include <cstdlib>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>

namespace platform {
namespace {

constexpr DWORD SkippedAttributes =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (valid()) FindClose(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The last write time as local time by the time-zone rules of its own date (so a summer date
// keeps its summer offset in winter), in MS-DOS form.
DosDateTime ToDosDateTime(const FILETIME& lastWrite) {
  SYSTEMTIME universal;
  SYSTEMTIME local;
  FILETIME localTime;
  DosDateTime stamp;
  if (!FileTimeToSystemTime(&lastWrite, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) ||
      !SystemTimeToFileTime(&local, &localTime) ||
      !FileTimeToDosDateTime(&localTime, &stamp.date, &stamp.time)) {
    return EarliestDosDateTime;  // before 1980 or after 2107
  }
  return stamp;
}

}  // namespace

int CurrentDrive() { return _getdrive(); }

std::optional<std::string> DriveCurrentDirectory(int drive) {
  char buffer[MAX_PATH + 1];
  if (_getdcwd(drive, buffer, sizeof buffer) == nullptr) return std::nullopt;
  std::string directory(buffer);
  // Wine gives a remembered directory of another drive with a final backslash; Windows does not.
  if (directory.size() > 3 && directory.back() == '\\') directory.pop_back();
  return directory;
}

std::optional<DosDateTime> FindFirstOrdinaryFile(const char* pattern) {
  WIN32_FIND_DATAA entry;
  FindHandle search(FindFirstFileA(pattern, &entry));
  if (!search.valid()) return std::nullopt;
  do {
    if ((entry.dwFileAttributes & SkippedAttributes) == 0) {
      return ToDosDateTime(entry.ftLastWriteTime);
    }
  } while (FindNextFileA(search.get(), &entry));
  return std::nullopt;
}

int OpenDescriptor(const char* name, bool writable) {
  return _open(name, (writable ? _O_RDWR : _O_RDONLY) | _O_BINARY);
}

int CreateTemporaryFile(const char* name) {
  HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  // The descriptor takes over the handle; without _O_TEXT it is in binary mode.
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
  if (descriptor == -1) CloseHandle(file);
  return descriptor;
}

FILE* OpenStream(const char* name, const char* mode) { return std::fopen(name, mode); }

int RemoveNamedFile(const char* name) { return std::remove(name) == 0 ? 0 : -1; }

const char* const* TempDirectoryVariables() {
  static const char* const variables[] = {"TEMP", "TMP", nullptr};
  return variables;
}

std::string TemporaryFolder() {
  for (const char* const* name = TempDirectoryVariables(); *name != nullptr; ++name) {
    const char* value = std::getenv(*name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

}  // namespace platform
