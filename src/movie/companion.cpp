// The companion's name and its lookup (see companion.h).
#include "companion.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disk.h"
#include "util.h"  // ChangeExtension

namespace movie {

namespace {

// The name with its extension (at most three characters after the last '.') replaced by ext.
std::string WithExtension(const std::string& name, const char* ext) {
  constexpr std::size_t kMaxReplacedExtension = 3;
  std::vector<char> buffer(name.begin(), name.end());
  // The zeros added after the name give ChangeExtension room to work in place and keep the text
  // terminated.
  buffer.resize(name.size() + kMaxReplacedExtension + 2 + std::strlen(ext), '\0');
  ChangeExtension(buffer.data(), ext);
  // The string is built up to the first zero, so the unused padding is dropped.
  return buffer.data();
}

}  // namespace

std::string CompanionName(const std::string& dataForkPath) {
  return WithExtension(platform::BaseName(dataForkPath), "QTR");
}

bool StemClaimedByAnother(const std::string& found, const std::string& dataForkName,
                          const std::vector<std::string>& entries) {
  const std::string stem = WithExtension(found, "");
  // With clip.mov as the data fork, clip.QTR has its exact stem and is kept, whatever else shares
  // that stem.
  if (stem == WithExtension(dataForkName, "")) return false;
  // An empty listing ends here too, so the match then stands.
  if (std::find(entries.begin(), entries.end(), dataForkName) == entries.end()) return false;
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
    // found must be left out, since it would match its own stem and every candidate would look
    // claimed.
    return entry != found && entry != dataForkName && WithExtension(entry, "") == stem;
  });
}

std::optional<std::string> FindCompanion(const std::string& dataForkPath) {
  const std::string folder = platform::DirectoryName(dataForkPath);
  const std::string name = platform::BaseName(dataForkPath);
  const std::string wanted = CompanionName(dataForkPath);
  std::optional<std::vector<std::string>> entries;
  for (const std::string& found : platform::CurrentDisk().FindAllNoCase(folder, wanted)) {
    // An exact spelling is taken without the stem check, so the folder is listed at most once, and
    // only for a match differing in case.
    if (found != wanted) {
      if (!entries) {
        entries.emplace();
        (void)platform::CurrentDisk().List(folder, &*entries);
      }
      if (StemClaimedByAnother(found, name, *entries)) continue;
    }
    return platform::JoinPath(folder, found);
  }
  return std::nullopt;
}

}  // namespace movie
