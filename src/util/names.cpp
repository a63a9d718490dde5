#include <cstring>

#include "text.h"
#include "util.h"

char* AppendChar(char* text, char c) {
  const char one[2] = {c, '\0'};
  std::strcat(text, one);
  return text;
}

char* ChangeExtension(char* name, const char* ext) {
  const char* dot = std::strrchr(name, '.');
  const long length = static_cast<long>(std::strlen(name));
  // A '.' counts as the start of an extension only when at most three characters follow it.
  if (dot != nullptr && static_cast<long>(dot - name) >= length - 4) {
    name[dot - name + 1] = '\0';
  } else {
    AppendChar(name, '.');
  }
  char lowered[4] = {};
  std::strncpy(lowered, ext, 3);
  for (char& c : lowered) c = platform::FoldAToZ(c);
  std::strcat(name, lowered);
  return name;
}
