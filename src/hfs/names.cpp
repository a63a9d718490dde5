// Names on Macintosh volumes: Mac Roman (HFS) and UTF-16 (HFS+) to UTF-8, names every host
// accepts, and the numbering of names that clash within one host folder.
#include <cstring>

#include "disk.h"
#include "mac_text.h"
#include "util.h"
#include "volume.h"

namespace hfs {
namespace {

using movie::AppendUtf8;

constexpr char kMovieExtension[] = ".mov";

// start + end, start cut between two characters as far as the host's file names need.
std::string FitName(const std::string& start, const std::string& end) {
  std::size_t keep = start.size();
  while (keep > 0 && !platform::NameFits(start.substr(0, keep) + end))
    keep = platform::CharacterBoundary(start, keep - 1);
  return start.substr(0, keep) + end;
}

}  // namespace

std::string Utf16ToUtf8(std::span<const uint16_t> units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string HostSafeName(const std::string& utf8) {
  std::string out = utf8;
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || std::strchr("/:<>\"\\|?*", c) != nullptr) ch = '_';
  }
  if (out.empty()) return "_";
  if (out.back() == '.' || out.back() == ' ') out.back() = '_';
  // Windows keeps the names of its devices, with any extension after them ("CON.mov", "com1").
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3",
                                         "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1",
                                         "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8",
                                         "LPT9"};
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
  for (unsigned number = 2; taken_.count(candidate) != 0 || folders_.count(candidate) != 0;
       ++number) {
    candidate = FitName(stem, " " + std::to_string(number) + end);
  }
  taken_.insert(candidate);
  return candidate;
}

std::string FolderNames::Folder(const std::string& name) {
  return folders_.emplace(name, FitName(name, "")).first->second;
}

}  // namespace hfs
