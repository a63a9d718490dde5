// Temporary files and guarded opening: placing temporary files by TEMP or TMP, unique and
// numbered base-32 extensions, full paths, scratch names, and opens that end the run on failure.
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime_files.h"
#include "text.h"
#include "util.h"

int32_t UniqueExtensionCounter = 0;
char TempNamePrefix[TempNamePrefixSize] = "";
const char NoSpaceMessage[] = "";
const char OpenFailurePrefix[] = "";

namespace {

constexpr std::size_t PathBufferSize = 256;
// MakeFullPath sets a relative directory aside in a working buffer of this size.
constexpr std::size_t RelativeDirectorySize = 150;
// Every extension counter value maps onto one of this many names.
constexpr int32_t ExtensionCount = 1 << 15;
// Room ChangeExtension needs beyond the text it is given: a full stop and three characters.
constexpr std::size_t ExtensionRoom = 4;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }


// Appends text to a zero-terminated string in a buffer of the given size, cutting it to fit.
void AppendCut(char* buffer, std::size_t size, const char* text) {
  std::size_t length = std::strlen(buffer);
  while (*text != '\0' && length + 1 < size) buffer[length++] = *text++;
  buffer[length] = '\0';
}

void CopyCut(char* buffer, std::size_t size, const char* text) {
  buffer[0] = '\0';
  AppendCut(buffer, size, text);
}

// A name in the four parts the run-time's path splitting gives, each cut to a path buffer.
struct PathParts {
  char drive[3] = "";
  char directory[PathBufferSize] = "";
  char base[PathBufferSize] = "";
  char extension[PathBufferSize] = "";
};

void CopyRange(char* buffer, std::size_t size, const char* begin, const char* end) {
  std::size_t length = 0;
  while (begin != end && length + 1 < size) buffer[length++] = *begin++;
  buffer[length] = '\0';
}

// Drive ("X:" when the colon is the second character), directory (up to and including the last
// separator), base name and extension (from the last full stop, which it keeps). A final "." or
// ".." is a directory, not a base name.
PathParts SplitPath(const char* name) {
  PathParts parts;
  if (name[0] != '\0' && name[1] == ':') {
    CopyRange(parts.drive, sizeof parts.drive, name, name + 2);
    name += 2;
  }
  const char* end = name + std::strlen(name);
  const char* final = end;
  while (final > name && !IsSeparator(final[-1])) --final;
  if (std::strcmp(final, ".") == 0 || std::strcmp(final, "..") == 0) final = end;
  CopyRange(parts.directory, sizeof parts.directory, name, final);
  const char* dot = std::strrchr(final, '.');
  if (dot == nullptr) dot = end;
  CopyRange(parts.base, sizeof parts.base, final, dot);
  CopyRange(parts.extension, sizeof parts.extension, dot, end);
  return parts;
}

// The drive's current directory without drive letter and leading backslash ("" at the root),
// or the root when the drive's directory cannot be read.
std::string CurrentDirectoryBelowRoot(int drive) {
  if (drive < 1 || drive > 26) return "";
  const auto directory = platform::DriveCurrentDirectory(drive);
  if (!directory || directory->size() < 3) return "";
  return directory->substr(3);
}

// Makes a relative directory part absolute: a backslash, the drive's current directory, a
// backslash when that directory is not the root, then the relative part.
void MakeDirectoryAbsolute(char* directory, int drive) {
  char relative[RelativeDirectorySize];
  CopyCut(relative, sizeof relative, directory);
  CopyCut(directory, PathBufferSize, "\\");
  const std::string current = CurrentDirectoryBelowRoot(drive);
  AppendCut(directory, PathBufferSize, current.c_str());
  if (std::strlen(directory) > 1) AppendCut(directory, PathBufferSize, "\\");
  AppendCut(directory, PathBufferSize, relative);
}

// The three-digit base-32 extension of the low 15 bits of a number, most significant first.
void FormExtension(char* ext, int32_t number) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  const uint32_t bits = static_cast<uint32_t>(number);
  ext[0] = digits[(bits >> 10) & 31];
  ext[1] = digits[(bits >> 5) & 31];
  ext[2] = digits[bits & 31];
  ext[3] = '\0';
}

const char* TempDirectoryVariable() {
  for (const char* const* variable = platform::TempDirectoryVariables(); *variable; ++variable) {
    const char* value = std::getenv(*variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

// The drive a path lies on: its drive letter, else the current drive (a path such as "\TEMP", or
// "/tmp" in the POSIX emulation, whose only drive C: is '/').
uint8_t DriveNumberOf(const char* path) {
  if (path[0] == '\0' || path[1] != ':') return static_cast<uint8_t>(platform::CurrentDrive());
  return static_cast<uint8_t>(platform::UpperAToZ(path[0]) - 64);
}

void EnsureFreeSpace(const char* path, uint32_t bytesNeeded) {
  if (!HasFreeSpace(DriveNumberOf(path), bytesNeeded)) Fatal(NoSpaceMessage);
}

int DescriptorOrExit(int descriptor, const char* name) {
  if (descriptor == -1) ReportOpenFailure(name);
  return descriptor;
}

}  // namespace

char* MakeTempPath(char* path, const char* ext) {
  if (const char* directory = TempDirectoryVariable()) {
    // Cut so that the backslash, the prefix and the extension still fit the buffer.
    const std::size_t room = PathBufferSize - 1 - ExtensionRoom - std::strlen(TempNamePrefix);
    CopyCut(path, room, directory);
    if (path[std::strlen(path) - 1] != '\\') AppendChar(path, '\\');
    std::strcat(path, TempNamePrefix);
    ChangeExtension(path, ext);
  } else {
    MakeFullPath(path, ext);
  }
  for (char* c = path; *c != '\0'; ++c) *c = platform::UpperAToZ(*c);
  return path;
}

int CreateTempFile(char* path, const char* ext, uint32_t bytesNeeded) {
  MakeTempPath(path, ext);
  EnsureFreeSpace(path, bytesNeeded);
  return CreateFileOrExit(path);
}

FILE* OpenTempStream(char* path, const char* ext, uint32_t bytesNeeded) {
  MakeTempPath(path, ext);
  EnsureFreeSpace(path, bytesNeeded);
  return OpenStreamOrExit(path, "w+b");
}

void MakeFullPath(char* out, const char* name) {
  PathParts parts = SplitPath(name);
  int drive;
  if (parts.drive[0] == '\0') {
    drive = platform::CurrentDrive();
    parts.drive[0] = static_cast<char>('A' + drive - 1);
    parts.drive[1] = ':';
    parts.drive[2] = '\0';
  } else {
    drive = platform::UpperAToZ(parts.drive[0]) - 64;
  }
  if (parts.directory[0] != '\\') MakeDirectoryAbsolute(parts.directory, drive);

  CopyCut(out, PathBufferSize, parts.drive);
  AppendCut(out, PathBufferSize, parts.directory);
  if (!IsSeparator(out[std::strlen(out) - 1])) AppendCut(out, PathBufferSize, "\\");
  AppendCut(out, PathBufferSize, parts.base);
  if (parts.extension[0] != '\0' && parts.extension[0] != '.') AppendCut(out, PathBufferSize, ".");
  AppendCut(out, PathBufferSize, parts.extension);
}

char* SetUniqueExtension(char* name) {
  char original[PathBufferSize];
  CopyCut(original, sizeof original, name);
  char ext[4];
  for (int32_t tried = 0; tried < ExtensionCount; ++tried) {
    // Wraps around instead of overflowing: only the low 15 bits reach a name.
    UniqueExtensionCounter = static_cast<int32_t>(static_cast<uint32_t>(UniqueExtensionCounter) + 1);
    FormExtension(ext, UniqueExtensionCounter);
    ChangeExtension(name, ext);
    if (GetFileDateTime(name) == 0) return name;
  }
  // Every extension is taken by an ordinary file: a further round would find the same.
  ReportOpenFailure(original);
}

char* SetNumberedExtension(char* name, int number) {
  char ext[4];
  FormExtension(ext, number);
  return ChangeExtension(name, ext);
}

int GetFileDateTime(const char* name) {
  const auto found = platform::FindFirstOrdinaryFile(name);
  if (!found) return 0;
  const uint32_t stamp = (static_cast<uint32_t>(found->date) << 16) | found->time;
  return stamp == 0 ? -1 : static_cast<int>(stamp);
}

int RemoveFile(const char* name) { return platform::RemoveNamedFile(name); }

void MakeDiskName(char* buffer, int first, int second) {
  // "DSK", the first number from the fourth character on, its second character replaced by
  // 'F', then the second number from the sixth character on: at most 17 bytes in all.
  std::memcpy(buffer, "DSK", 3);
  std::snprintf(buffer + 3, 12, "%d", first);
  buffer[4] = 'F';
  std::snprintf(buffer + 5, 12, "%d", second);
}

FILE* OpenStreamOrExit(const char* name, const char* mode) {
  FILE* stream = platform::OpenStream(name, mode);
  if (stream == nullptr) ReportOpenFailure(name);
  return stream;
}

int OpenReadWriteOrExit(const char* name) {
  return DescriptorOrExit(platform::OpenDescriptor(name, true), name);
}

int OpenReadOnlyOrExit(const char* name) {
  return DescriptorOrExit(platform::OpenDescriptor(name, false), name);
}

int CreateFileOrExit(const char* name) {
  return DescriptorOrExit(platform::CreateTemporaryFile(name), name);
}

void ReportOpenFailure(const char* name) {
  char message[PathBufferSize];
  CopyCut(message, sizeof message, OpenFailurePrefix);
  AppendCut(message, sizeof message, name);
  Fatal(message);
}
