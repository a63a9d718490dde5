// The companion's name and its lookup (see companion.h).
#include "companion.h"

#include <vector>

#include "disk.h"
#include "util.h"  // ChangeExtension

namespace movie {

// ChangeExtension edits a C string in place, so the name is copied into a writable buffer first.
std::string CompanionName(const std::string& dataForkPath) {
  constexpr std::size_t kMaxReplacedExtension = 3;
  const std::string name = platform::BaseName(dataForkPath);
  std::vector<char> buffer(name.begin(), name.end());
  // Room for a dot, three letters and the ending zero when the name has no extension: "clip" gets
  // 4 + 3 + 2 = 9 bytes.
  buffer.resize(name.size() + kMaxReplacedExtension + 2, '\0');
  ChangeExtension(buffer.data(), "QTR");
  return buffer.data();
}

std::optional<std::string> FindCompanion(const std::string& dataForkPath) {
  const std::string folder = platform::DirectoryName(dataForkPath);
  const auto found = platform::CurrentDisk().FindNoCase(folder, CompanionName(dataForkPath));
  if (!found) return std::nullopt;
  return platform::JoinPath(folder, *found);
}

}  // namespace movie
