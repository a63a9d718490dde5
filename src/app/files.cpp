#include "files.h"

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "util.h"
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

RenameResult RenameNoReplace(const char* from, const char* to) {
  // MoveFileA never replaces an existing file.
  if (MoveFileA(from, to)) return RenameResult::Renamed;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? RenameResult::TargetExists
                                                                     : RenameResult::Failed;
}

int RemoveCompanion(const char* companion) {
  // Names on Windows ignore case already.
  return DeleteFileA(companion) ? 0 : -1;
}

bool FileExists(const char* name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

bool IsTerminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }

#else

namespace {

// A second name, then the old one removed: link fails when the new name exists.
RenameResult RenameByLink(const char* from, const char* to) {
  if (link(from, to) != 0) {
    return errno == EEXIST ? RenameResult::TargetExists : RenameResult::Failed;
  }
  if (unlink(from) != 0) {
    unlink(to);
    return RenameResult::Failed;
  }
  return RenameResult::Renamed;
}

}  // namespace

RenameResult RenameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return RenameResult::Renamed;
  if (errno == EEXIST) return RenameResult::TargetExists;
  // File systems without the flag fall back to link and unlink.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return RenameResult::Failed;
#endif
  return RenameByLink(from, to);
}

int RemoveCompanion(const char* companion) {
  if (unlink(companion) == 0) return 0;
  if (errno != ENOENT) return -1;
  // The toolbox takes the first entry in byte order whose name matches ignoring the case of A
  // to Z; that is the one to delete.
  const char* slash = std::strrchr(companion, '/');
  const std::string folder =
      slash == nullptr ? "." : std::string(companion, slash == companion ? 1 : slash - companion);
  const char* name = slash == nullptr ? companion : slash + 1;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return -1;
  std::string found;
  while (const dirent* entry = readdir(listing)) {
    if (CompareNoCase(entry->d_name, name) == 0 && (found.empty() || entry->d_name < found))
      found = entry->d_name;
  }
  closedir(listing);
  if (found.empty()) return -1;
  const std::string path = slash == nullptr ? found : std::string(companion, slash + 1) + found;
  return unlink(path.c_str()) == 0 ? 0 : -1;
}

bool FileExists(const char* name) {
  struct stat info;
  return lstat(name, &info) == 0;
}

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

#endif
