// The names and folders of the outputs (see outputs.h).
#include "outputs.h"

#include <cstring>
#include <vector>

#include "disk.h"
#include "result_codes.h"
#include "util.h"

namespace pipeline {
namespace {

// Turns names from a volume or an archive into output names the host can hold, and makes the
// folders they go in. HostSafeName replaces characters and FitName shortens; FolderNames uses
// FitName and remembers what one folder has given out, comparing without regard to case. Folder
// does not look at the movies already claimed, so a folder's subfolders have to be named before
// its movies.
constexpr char kMovieExtension[] = ".mov";

}  // namespace

std::string FitName(const std::string& start, const std::string& end) {
  std::size_t keep = start.size();
  // The loop ends at 0 when end alone does not fit, and end is then returned uncut.
  while (keep > 0 && !platform::NameFits(start.substr(0, keep) + end))
    keep = platform::CharacterBoundary(start, keep - 1);
  return start.substr(0, keep) + end;
}

std::string HostSafeName(const std::string& utf8) {
  std::string out = utf8;
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes of multi-byte UTF-8 characters are 0x80 or more, so none matches here.
    if (c < 0x20 || c == 0x7F || std::strchr("/:<>\"\\|?*", c) != nullptr) ch = '_';
  }
  if (out.empty()) return "_";
  if (out.back() == '.' || out.back() == ' ') out.back() = '_';
  // Windows keeps the names of its devices, with any extension after them ("CON.mov", "com1").
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3",
                                         "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1",
                                         "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8",
                                         "LPT9"};
  // Cut at the first dot: "com1.tar.mov" gives "com1" and becomes "_com1.tar.mov".
  const std::string stem = out.substr(0, out.find('.'));
  for (const char* device : kDevices) {
    if (CompareNoCase(stem.c_str(), device) == 0) return "_" + out;
  }
  return out;
}

bool FolderNames::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return CompareNoCase(a.c_str(), b.c_str()) < 0;
}

std::string FolderNames::Claim(const std::string& name) {
  constexpr std::size_t kExtensionLength = sizeof(kMovieExtension) - 1;
  std::string stem = name;
  if (stem.size() >= kExtensionLength &&
      CompareNoCase(stem.c_str() + stem.size() - kExtensionLength, kMovieExtension) == 0) {
    stem.resize(stem.size() - kExtensionLength);
  }
  const std::string extension = name.substr(stem.size());
  const std::string end = extension.empty() ? kMovieExtension : extension;
  std::string candidate = FitName(stem, end);
  // Checked after the cut, since two long names may be cut to the same one; each number is fitted
  // anew from the whole stem.
  for (unsigned number = 2; taken_.count(candidate) != 0 || folders_.count(candidate) != 0;
       ++number) {
    candidate = FitName(stem, " " + std::to_string(number) + end);
  }
  taken_.insert(candidate);
  return candidate;
}

std::string FolderNames::Folder(const std::string& name) {
  // emplace leaves an existing entry alone, so the first spelling stays.
  return folders_.emplace(name, FitName(name, "")).first->second;
}


movie::Status MakeFoldersBelow(const std::string& base, const std::string& folder) {
  constexpr std::size_t kMaxFolders = 128;
  std::vector<std::string> folders;
  // Climbs by comparing text, making nothing until base is reached: for base "/a", "/a/b/c"
  // collects "/a/b/c" and "/a/b". A root, its own parent, ends the climb.
  for (std::string at = folder; at != base; at = platform::DirectoryName(at)) {
    if (at.empty() || platform::DirectoryName(at) == at || folders.size() > kMaxFolders)
      return movie::Fail(paramErr, folder + ": lies outside the image's folder " + base);
    folders.push_back(at);
  }
  folders.push_back(base);
  // Outermost first, as each folder needs its parent.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const platform::IoStatus entered = platform::MakeOrEnterFolder(platform::CurrentDisk(), *it);
    if (!entered.ok())
      return movie::Fail(ioErr, *it + ": the folder cannot be made or entered (" +
                                    platform::Describe(entered) + ")");
  }
  return movie::Ok();
}

}  // namespace pipeline
