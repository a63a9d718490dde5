// The run-time file functions the temporary-file routines of the utility library use: the C
// run-time and kernel32 on Windows; on POSIX an emulation with one drive, C:, rooted at '/',
// where '\' and '/' both separate directories and names go through ToNativePath.
// Names are Windows-style 8-bit texts in either case.
#ifndef KESTRUNE_PLATFORM_RUNTIME_FILES_H
#define KESTRUNE_PLATFORM_RUNTIME_FILES_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace platform {

// The current drive, counting A as 1.
int CurrentDrive();

// The current directory of a drive (A as 1) in Windows form with drive letter, colon and
// backslash ("C:\WORK", or "C:\" at the root); nothing when it cannot be read.
std::optional<std::string> DriveCurrentDirectory(int drive);

// A last write time in MS-DOS form: the date (year - 1980, month, day in bits 9-15, 5-8, 0-4)
// and the time (hour, minute, seconds / 2 in bits 11-15, 5-10, 0-4), in local time.
struct DosDateTime {
  uint16_t date;
  uint16_t time;
};
// 1980-01-01 00:00:00: given for a last write time that has no MS-DOS form.
constexpr DosDateTime EarliestDosDateTime{(1 << 5) | 1, 0};

// The last write time of the first entry that matches the pattern (a name, the wildcards '*'
// and '?' allowed in its last component) and is an ordinary file: neither a directory nor a
// hidden or system file. Nothing when no such entry exists or the search cannot be made.
std::optional<DosDateTime> FindFirstOrdinaryFile(const char* pattern);

// Opens an existing file as a binary descriptor, for reading and writing or for reading only.
// Never creates the file. -1 on failure.
int OpenDescriptor(const char* name, bool writable);

// Creates a file, or empties an existing one, as a binary descriptor for reading and writing,
// with the Windows file attributes temporary and normal (0x180; on POSIX a plain file with mode
// 0666 less the umask). -1 on failure.
int CreateTemporaryFile(const char* name);

// The environment variables that name the temporary directory, in the order they are asked,
// ending in null: TEMP and TMP; on POSIX then TMPDIR, the convention there.
const char* const* TempDirectoryVariables();

// The system's temporary folder: the first of those variables that is set, else /tmp on POSIX
// ("" on Windows, where TEMP is always set).
std::string TemporaryFolder();

// fopen and remove on a Windows-style name.
FILE* OpenStream(const char* name, const char* mode);
int RemoveNamedFile(const char* name);

}  // namespace platform

#endif
