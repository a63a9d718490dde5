/*
 * Forms sibling names by changing the extension in a scratch copy, leaving the stored name
 * untouched.
 */
#include "file_names.h"

#include <vector>

#include "util.h"

char* ChangeFileExtension(char* path, const char* ext) {
  char* fileName = path;
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') fileName = p + 1;
  }
  ChangeExtension(fileName, ext);
  return path;
}

namespace pipeline {

// ChangeExtension may add up to four characters: a '.' and three.
constexpr std::size_t kExtensionGrowth = 4;

FileName FileName::WithExtension(const char* ext) const {
  std::vector<char> buffer(name_.begin(), name_.end());
  // The last one keeps a terminating zero, where the returned name ends.
  buffer.resize(name_.size() + kExtensionGrowth + 1, '\0');
  return FileName(ChangeFileExtension(buffer.data(), ext));
}

bool FileName::Fits() const {
  // A 252-character name without an extension passes the first test but grows to 256 and fails.
  return name_.size() <= kMaxCharacters && WithExtension("QTR").name_.size() <= kMaxCharacters;
}

}  // namespace pipeline
