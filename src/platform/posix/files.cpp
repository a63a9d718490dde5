// The run-time file functions on POSIX: one drive, C:, at '/'; Windows-style names are turned
// into POSIX paths by ToNativePath, which also finds names that differ only in case, and
// searched by the emulated directory search, in which a name beginning with '.' is hidden.
#include "runtime_files.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>

#include "find.h"
#include "layer.h"
#include "native_path.h"

namespace platform {
namespace {

constexpr int DriveC = 3;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

DosDateTime ToDosDateTime(time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return EarliestDosDateTime;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return EarliestDosDateTime;
  DosDateTime stamp;
  stamp.date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                                     local.tm_mday);
  // A leap second (tm_sec 60) stays within the 5-bit field.
  const int halfSeconds = (local.tm_sec > 59 ? 59 : local.tm_sec) / 2;
  stamp.time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | halfSeconds);
  return stamp;
}

class Search {
 public:
  Search(const char* pattern, FindData* entry) : handle_(posix::FindFirst(pattern, entry)) {}
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() {
    if (handle_ != nullptr) posix::FindClose(handle_);
  }
  bool started() const { return handle_ != nullptr; }
  bool Next(FindData* entry) { return posix::FindNext(handle_, entry) != 0; }

 private:
  FindHandle handle_;
};

bool IsOrdinaryFile(const FindData& entry) {
  return (entry.dwFileAttributes &
          (kAttributeDirectory | kAttributeHidden | kAttributeSystem)) == 0;
}

// The directory part of a name: up to and with its last separator, or its drive.
std::string DirectoryPart(const char* name) {
  const char* end = name + std::strlen(name);
  while (end > name && !IsSeparator(end[-1]) && !(end - name == 2 && end[-1] == ':')) --end;
  return std::string(name, end);
}

std::optional<std::string> NativeName(const char* name) {
  if (name == nullptr || *name == '\0') return std::nullopt;
  return ToNativePath(name);
}

// A name without wildcards needs no listing of its directory (which keeps a search for a free
// name quick in a full directory). As in the emulated search, a name beginning with '.' is a
// hidden file.
std::optional<DosDateTime> StampOfNamedFile(const char* name, const char* last) {
  if (last[0] == '.') return std::nullopt;
  const auto path = NativeName(name);
  struct stat info {};
  if (!path || stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return ToDosDateTime(info.st_mtime);
}

}  // namespace

int CurrentDrive() { return DriveC; }

std::optional<std::string> DriveCurrentDirectory(int drive) {
  if (drive != DriveC) return std::nullopt;
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return std::nullopt;
  std::string windows = "C:";
  windows += buffer;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

std::optional<DosDateTime> FindFirstOrdinaryFile(const char* pattern) {
  if (pattern == nullptr || *pattern == '\0') return std::nullopt;
  const std::string directory = DirectoryPart(pattern);
  const char* last = pattern + directory.size();
  if (std::strpbrk(last, "*?") == nullptr) return StampOfNamedFile(pattern, last);
  FindData entry;
  Search search(pattern, &entry);
  if (!search.started()) return std::nullopt;
  do {
    if (!IsOrdinaryFile(entry)) continue;
    const auto path = NativeName((directory + entry.cFileName).c_str());
    struct stat info {};
    if (path && stat(path->c_str(), &info) == 0) return ToDosDateTime(info.st_mtime);
  } while (search.Next(&entry));
  return std::nullopt;
}

int OpenDescriptor(const char* name, bool writable) {
  const auto path = NativeName(name);
  if (!path) return -1;
  return open(path->c_str(), writable ? O_RDWR : O_RDONLY);
}

int CreateTemporaryFile(const char* name) {
  const auto path = NativeName(name);
  if (!path) return -1;
  return open(path->c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
}

FILE* OpenStream(const char* name, const char* mode) {
  const auto path = NativeName(name);
  if (!path) return nullptr;
  return std::fopen(path->c_str(), mode);
}

int RemoveNamedFile(const char* name) {
  const auto path = NativeName(name);
  if (!path) return -1;
  // unlink, not remove: a directory of that name is not a file and stays.
  return unlink(path->c_str()) == 0 ? 0 : -1;
}

const char* const* TempDirectoryVariables() {
  static const char* const variables[] = {"TEMP", "TMP", "TMPDIR", nullptr};
  return variables;
}

std::string TemporaryFolder() {
  for (const char* const* name = TempDirectoryVariables(); *name != nullptr; ++name) {
    const char* value = std::getenv(*name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

}  // namespace platform
