// Windows-style names turned into POSIX paths: drive C: is '/', '\' and '/' both separate
// directories, "." and ".." are resolved by the name's text as Windows does, and a component that
// does not exist as spelled is looked up again ignoring the case of the letters A to Z.
#include "native_path.h"

#include <string_view>
#include <vector>

#include "disk.h"
#include "text.h"

namespace platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool Exists(const std::string& path) { return NativeDisk().Exists(path); }

// The entry of directory that equals name ignoring case, or nothing. Of several such entries
// the one that sorts first byte by byte is taken, so that the answer does not depend on the
// order the directory lists them in.
std::optional<std::string> FindIgnoringCase(const std::string& directory, const std::string& name) {
  return NativeDisk().FindNoCase(directory, name);
}

// The components of the name after its drive and leading separator, with "." dropped and each
// ".." taking away the component before it. A ".." that has nothing before it stays when the
// name is relative and vanishes at the root, which is its own parent.
std::vector<std::string> SplitComponents(const char* text, bool absolute) {
  std::vector<std::string> parts;
  while (*text != '\0') {
    const char* end = text;
    while (*end != '\0' && !IsSeparator(*end)) ++end;
    std::string part(text, end);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    text = (*end == '\0') ? end : end + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::string> ToNativePath(const char* windowsName) {
  if (windowsName[0] == '\0') return std::string();  // names nothing, here as on Windows
  const char* rest = windowsName;
  if (rest[0] != '\0' && rest[1] == ':') {
    if (UpperAToZ(rest[0]) != 'C') return std::nullopt;
    rest += 2;
  }
  const bool absolute = IsSeparator(rest[0]);
  const std::string_view text(rest);
  const bool trailingSeparator = !text.empty() && IsSeparator(text.back());

  std::string path = absolute ? "/" : "";
  bool lookingUp = true;  // once a component is missing, nothing below it can exist either
  for (const std::string& part : SplitComponents(rest, absolute)) {
    std::string candidate = JoinPath(path, part);
    if (lookingUp && part != ".." && !Exists(candidate)) {
      if (std::optional<std::string> found = FindIgnoringCase(path, part)) {
        candidate = JoinPath(path, *found);
      } else {
        lookingUp = false;
      }
    }
    path = std::move(candidate);
  }
  if (path.empty()) return std::string(".");
  if (trailingSeparator && path.back() != '/') path += '/';
  return path;
}

}  // namespace platform
