// Directory searches with the Win32 contract on POSIX. A search lists the directory once, keeps
// the entries whose names match the pattern under the Windows wildcard rules, and hands them out
// one by one: "." and ".." first (the root has neither, as on Windows), then the others in the
// order of their names with the letters A to Z folded.
#include "find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "native_path.h"
#include "text.h"

namespace platform::posix {
namespace {

constexpr uint32_t kErrorInvalidHandle = 6;

struct Search {
  std::vector<FindData> entries;
  std::size_t next = 0;
};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

bool IsRoot(const std::string& directory) {
  struct stat here, root;
  return stat(directory.c_str(), &here) == 0 && stat("/", &root) == 0 &&
         here.st_dev == root.st_dev && here.st_ino == root.st_ino;
}

// The record Windows would give for the entry: a symbolic link is a reparse point of no size,
// with the kind and permissions of what it points to.
bool Describe(const std::string& path, const char* name, FindData* data) {
  struct stat link;
  if (lstat(path.c_str(), &link) != 0) return false;
  const bool isLink = S_ISLNK(link.st_mode);
  struct stat target = link;
  if (isLink && stat(path.c_str(), &target) != 0) target = link;  // a link to nothing

  const bool isDirectory = S_ISDIR(target.st_mode);
  uint32_t attributes = isDirectory ? kAttributeDirectory : kAttributeArchive;
  if ((target.st_mode & S_IWUSR) == 0) attributes |= kAttributeReadOnly;
  if (name[0] == '.' && !IsDotEntry(name)) attributes |= kAttributeHidden;
  if (isLink) attributes |= kAttributeReparsePoint;

  *data = FindData{};
  data->dwFileAttributes = attributes;
  data->nFileSizeLow = (isDirectory || isLink) ? 0 : static_cast<uint32_t>(target.st_size);
  std::strncpy(data->cFileName, name, sizeof data->cFileName - 1);
  return true;
}

int ListingRank(std::string_view name) { return name == "." ? 0 : (name == ".." ? 1 : 2); }

bool BeforeInListing(const FindData& a, const FindData& b) {
  const std::string_view x(a.cFileName), y(b.cFileName);
  if (ListingRank(x) != ListingRank(y)) return ListingRank(x) < ListingRank(y);
  const int folded = CompareFolded(x, y);
  return folded != 0 ? folded < 0 : x < y;
}

// The directory part of a search pattern (up to and with its last separator, or its drive) and
// the name pattern after it.
void SplitPattern(std::string_view text, std::string* directory, std::string_view* names) {
  const std::size_t separator = text.find_last_of("\\/");
  const bool hasDrive = text.size() >= 2 && text[1] == ':';
  std::size_t start = 0;
  if (separator != std::string_view::npos) {
    start = separator + 1;
  } else if (hasDrive) {
    start = 2;
  }
  *directory = std::string(text.substr(0, start));
  *names = text.substr(start);
}

}  // namespace

// Windows wildcard rules: '?' matches one character, or none before a '.' or the end of the
// name; '*' matches any run of characters, but a '*' before a '.' stops short of the name's last
// '.'; a '.' before a wildcard or at the end of the pattern also matches the end of the name.
// So "*.*" matches every name, and "*." the names without a dot. Letters A to Z match in either
// case.
bool MatchesWindowsPattern(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  const char p = pattern.front();
  const std::string_view restOfPattern = pattern.substr(1);
  if (p == '*') {
    std::size_t longest = name.size();
    if (!restOfPattern.empty() && restOfPattern.front() == '.') {
      const std::size_t lastDot = name.rfind('.');
      if (lastDot != std::string_view::npos) longest = lastDot;
    }
    for (std::size_t taken = 0; taken <= longest; ++taken) {
      if (MatchesWindowsPattern(restOfPattern, name.substr(taken))) return true;
    }
    return false;
  }
  if (p == '?') {
    if (name.empty() || name.front() == '.') return MatchesWindowsPattern(restOfPattern, name);
    return MatchesWindowsPattern(restOfPattern, name.substr(1));
  }
  if (name.empty()) {
    const bool dotMatchesEnd = p == '.' && (restOfPattern.empty() || restOfPattern.front() == '*' ||
                                            restOfPattern.front() == '?');
    return dotMatchesEnd && MatchesWindowsPattern(restOfPattern, name);
  }
  return UpperAToZ(p) == UpperAToZ(name.front()) &&
         MatchesWindowsPattern(restOfPattern, name.substr(1));
}

FindHandle FindFirst(const char* pattern, FindData* data) {
  std::string directoryName;
  std::string_view names;
  SplitPattern(pattern, &directoryName, &names);
  const std::optional<std::string> native = ToNativePath(directoryName.c_str());
  if (!native) {
    SetLastError(kErrorPathNotFound);
    return nullptr;
  }
  const std::string directory = native->empty() ? "." : *native;
  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
  if (!dir) {
    SetLastError(ErrorFromErrno(errno, kErrorPathNotFound));
    return nullptr;
  }

  auto search = std::make_unique<Search>();
  const bool atRoot = IsRoot(directory);
  const std::string prefix = directory.back() == '/' ? directory : directory + "/";
  while (const dirent* entry = readdir(dir.get())) {
    if (atRoot && IsDotEntry(entry->d_name)) continue;
    if (!MatchesWindowsPattern(names, entry->d_name)) continue;
    FindData found;
    if (Describe(prefix + entry->d_name, entry->d_name, &found)) search->entries.push_back(found);
  }
  if (search->entries.empty()) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  std::sort(search->entries.begin(), search->entries.end(), BeforeInListing);
  *data = search->entries[search->next++];
  return search.release();
}

int FindNext(FindHandle handle, FindData* data) {
  auto* search = static_cast<Search*>(handle);
  if (!search) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  if (search->next >= search->entries.size()) {
    SetLastError(kErrorNoMoreFiles);
    return 0;
  }
  *data = search->entries[search->next++];
  return 1;
}

int FindClose(FindHandle handle) {
  if (!handle) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  delete static_cast<Search*>(handle);
  return 1;
}

}  // namespace platform::posix
