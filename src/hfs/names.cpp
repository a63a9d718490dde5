// Names on Macintosh volumes: Mac Roman (HFS) and UTF-16 (HFS+) to UTF-8, names every host
// accepts, and the numbering of names that clash within one host folder.
#include <cstring>

#include "disk.h"
#include "util.h"
#include "volume.h"

namespace hfs {
namespace {

// Unicode for the Mac Roman bytes 0x80 to 0xFF (0xDB is the euro sign, 0xF0 the Apple logo in
// the private use area).
constexpr uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 0x88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 0x98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // 0xA0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // 0xA8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // 0xB0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // 0xB8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // 0xC0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // 0xC8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // 0xD0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // 0xD8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // 0xE0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // 0xE8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // 0xF0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // 0xF8
};

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr char kMovieExtension[] = ".mov";

// start + end, start cut between two characters as far as the host's file names need.
std::string FitName(const std::string& start, const std::string& end) {
  std::size_t keep = start.size();
  while (keep > 0 && !platform::NameFits(start.substr(0, keep) + end))
    keep = platform::CharacterBoundary(start, keep - 1);
  return start.substr(0, keep) + end;
}

}  // namespace

std::string MacRomanToUtf8(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) AppendUtf8(out, b < 0x80 ? b : kMacRomanHigh[b - 0x80]);
  return out;
}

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
