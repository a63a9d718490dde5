// Letter case as file names on Windows and the Macintosh ignore it here: only the letters A to Z
// fold, whatever the locale, so that a byte above 0x7F is never taken for another.
#ifndef KESTRUNE_PLATFORM_TEXT_H
#define KESTRUNE_PLATFORM_TEXT_H

#include <cstddef>
#include <string_view>

namespace platform {

constexpr char FoldAToZ(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char UpperAToZ(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compares byte by byte with a to z taken as A to Z, in the order Windows lists names in: below
// 0, 0 or above 0, as strcmp does.
constexpr int CompareFolded(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(UpperAToZ(a[i]));
    const auto y = static_cast<unsigned char>(UpperAToZ(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

constexpr bool EqualFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareFolded(a, b) == 0;
}

}  // namespace platform

#endif
