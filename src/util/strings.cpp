// String editing and character helpers over zero-terminated 8-bit strings in the caller's buffers.
#include <cstring>

#include "text.h"
#include "util.h"

namespace {

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// Case folding of the letters A to Z only, whatever the locale.
using platform::UpperAToZ;
using platform::FoldAToZ;

// The value of one hexadecimal digit, in either case; any other character counts as 0.
int HexDigitValue(char c) {
  if (c == '\0') return 0;
  const char* digit = std::strchr(HexDigitsLower, FoldAToZ(c));
  return digit != nullptr ? static_cast<int>(digit - HexDigitsLower) : 0;
}

// Cuts the run of c at the end of text. Returns the index of the last character kept, -1 when
// nothing is left.
int TrimTrailing(char* text, char c) {
  int i = static_cast<int>(std::strlen(text)) - 1;
  while (i >= 0 && text[i] == c) --i;
  text[i + 1] = '\0';
  return i;
}

// Removes the run of c at the start of text. Returns 1 when there was one, else 0.
int TrimLeading(char* text, char c) {
  std::size_t skip = 0;
  while (text[skip] == c) ++skip;
  if (skip == 0) return 0;
  std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return 1;
}

// Adds delta to every byte of text that lies in [low1, high1] or [low2, high2].
void ShiftByteRanges(char* text, unsigned char low1, unsigned char high1, unsigned char low2,
                     unsigned char high2, int delta) {
  for (; *text != '\0'; ++text) {
    const unsigned char b = Byte(*text);
    if ((b >= low1 && b <= high1) || (b >= low2 && b <= high2)) {
      *text = static_cast<char>(b + delta);
    }
  }
}

}  // namespace

void DecodeHex(char* dst, const char* src) {
  // Pairs of digits only: a lone last digit is ignored, and the terminator is never passed.
  for (; src[0] != '\0' && src[1] != '\0'; src += 2) {
    *dst++ = static_cast<char>(HexDigitValue(src[0]) * 16 + HexDigitValue(src[1]));
  }
  *dst = '\0';
}

char* FindNoCase(const char* text, const char* search) {
  const std::size_t length = std::strlen(search);
  if (length == 0) return nullptr;
  const char first = UpperAToZ(search[0]);
  for (const char* p = text; *p != '\0'; ++p) {
    if (UpperAToZ(*p) == first && CompareNoCaseN(p, search, length) == 0) {
      return const_cast<char*>(p);
    }
  }
  return nullptr;
}

char* FindLastNoCase(const char* text, const char* search) {
  // Each search starts one character after the last match, so a match at the very first
  // character is never reported, and overlapping matches count.
  if (*text == '\0') return nullptr;
  const char* last = text;
  while (const char* found = FindNoCase(last + 1, search)) last = found;
  return last == text ? nullptr : const_cast<char*>(last);
}

int TrimTrailingSpaces(char* text) { return TrimTrailing(text, ' '); }
int TrimTrailingTabs(char* text) { return TrimTrailing(text, '\t'); }
int TrimLeadingSpaces(char* text) { return TrimLeading(text, ' '); }
int TrimLeadingTabs(char* text) { return TrimLeading(text, '\t'); }

int RemoveSpaces(char* text) {
  char* out = text;
  const char* in = text;
  for (; *in != '\0'; ++in) {
    if (*in != ' ') *out++ = *in;
  }
  *out = '\0';
  return static_cast<int>(in - out);
}

char* CutAtLastCR(char* text) {
  char* cr = std::strrchr(text, '\r');
  if (cr != nullptr) *cr = '\0';
  return cr;
}

void TranslateChars(char* dst, const char* src, const char* table) {
  // Each source byte is read before the same place of the destination is written, so dst may
  // be src.
  std::size_t i = 0;
  for (unsigned char b; (b = Byte(src[i])) != 0; ++i) dst[i] = table[b];
  dst[i] = '\0';
}

char* FindNthChar(const char* text, int c, int n) {
  if (n < 1) return nullptr;
  const char wanted = static_cast<char>(c);  // compared by its low 8 bits
  const char* found = text;
  for (int k = 1;; ++k) {
    found = std::strchr(found, wanted);
    if (found == nullptr || k == n) return const_cast<char*>(found);
    if (*found == '\0') return nullptr;  // the terminator occurs once; never look past it
    ++found;
  }
}

void CopyUntilChar(char* dst, const char* src, int stop) {
  // A stop value outside 0 to 255 never equals a byte, and the whole string is copied.
  for (; *src != '\0' && Byte(*src) != stop; ++src) *dst++ = *src;
  *dst = '\0';
}

void KeepCharsInSet(char* dst, char* src, const char* set) {
  TrimLeadingSpaces(src);
  for (; *src != '\0'; ++src) {
    if (*src == '.' || IsCharInSet(*src, set)) *dst++ = *src;
  }
  *dst = '\0';
}

void ReplaceCharsInSet(char* dst, char* src, const char* set) {
  TrimLeadingSpaces(src);
  for (; *src != '\0'; ++src) *dst++ = IsCharInSet(*src, set) ? '_' : *src;
  *dst = '\0';
}

// The Latin-1 ranges are taken whole, so 0xF7 and 0xD7 swap too; 0xFF and 0xDF never change.
void UpperCaseLatin1(char* text) { ShiftByteRanges(text, 0x61, 0x7A, 0xE0, 0xFE, -0x20); }
void LowerCaseLatin1(char* text) { ShiftByteRanges(text, 0x41, 0x5A, 0xC0, 0xDE, 0x20); }

int IsCharInSet(int c, const char* set) {
  const unsigned char wanted = static_cast<unsigned char>(c);  // its low 8 bits
  for (; *set != '\0'; ++set) {
    if (Byte(*set) == wanted) return 1;
  }
  return 0;
}

int IsCharNotInSet(int c, const char* set) { return IsCharInSet(c, set) ? 0 : 1; }
