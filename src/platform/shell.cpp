// A word quoted for the system's shell (see process.h).
#include <algorithm>
#include <string>

#include "process.h"

namespace platform {

std::string QuotedForShell(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-' || c == '/' || c == '\\' || c == ':' || c == '+';
  });
  if (plain && word[0] != '-') return word;
#ifdef _WIN32
  // cmd takes a double-quoted word whole; a Windows name holds no double quote.
  return "\"" + word + "\"";
#else
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

}  // namespace platform
