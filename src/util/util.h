// Kestrune utility library: file names, byte order, block copies, temporary files, drive queries,
// text streams and string helpers. Plain functions over zero-terminated 8-bit strings in buffers
// the caller owns and over standard buffered streams. Results: 0 for success, -1 for failure;
// searches return a pointer into the caller's text or null; yes-or-no tests return 1 or 0.
#ifndef KESTRUNE_UTIL_H
#define KESTRUNE_UTIL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------------------------
// Ending the process. Supplied by the program (src/app): prints the message unchanged, with no
// line break added, to standard output and exits with code 1.
[[noreturn]] void Fatal(const char* message);

// ---------------------------------------------------------------------------------------------
// File names, byte order, stream positions and block copies (names.cpp, byteorder.cpp,
// stream64.cpp, copy.cpp)

// Replaces the extension (at most three characters after the last '.') of name with ext,
// lower-cased, or appends '.' and ext when there is none. The buffer must have room for four
// more characters. Returns name.
char* ChangeExtension(char* name, const char* ext);
// Appends one character to the string. Returns the string.
char* AppendChar(char* text, char c);

// Big-endian values in memory, as all Macintosh data is stored: the one pair of loads and stores
// every reader and writer of such data uses.
inline uint16_t LoadU16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadU32BE(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t LoadU64BE(const uint8_t* p) {
  return (uint64_t{LoadU32BE(p)} << 32) | LoadU32BE(p + 4);
}
inline void StoreU16BE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void StoreU32BE(uint8_t* p, uint32_t v) {
  StoreU16BE(p, static_cast<uint16_t>(v >> 16));
  StoreU16BE(p + 2, static_cast<uint16_t>(v));
}
inline void StoreU64BE(uint8_t* p, uint64_t v) {
  StoreU32BE(p, static_cast<uint32_t>(v >> 32));
  StoreU32BE(p + 4, static_cast<uint32_t>(v));
}

uint16_t Swap16(uint16_t value);
uint32_t Swap32(uint32_t value);
// Counters over a stored big-endian value: add or subtract 1 with wrap-around, store the result
// back in big-endian order and return the stored form.
uint32_t IncrementBE32(uint32_t* stored);
uint16_t IncrementBE16(uint16_t* stored);
uint32_t DecrementBE32(uint32_t* stored);
uint16_t DecrementBE16(uint16_t* stored);

// Size of the buffer CopyBytes copies through.
constexpr std::size_t CopyBufferSize = 40960;
// Copies count bytes from src to dst through one 40960-byte buffer. Stops early when the source
// ends, and then returns -1, as it does when a write fails or no buffer could be had (nothing
// copied); 0 when all count bytes were copied.
int CopyBytes(FILE* src, FILE* dst, uint32_t count);

// 64-bit positions and lengths on standard streams, on the 32-bit Windows build too, where
// fseek and ftell stop at 2 GiB (stream64.cpp). Results: 0 for success, -1 for failure.
// Moves the stream to offset bytes from the start of the file.
int SeekStream64(FILE* stream, uint64_t offset);
// The stream's position, or -1.
int64_t TellStream64(FILE* stream);
// The length of the file behind the stream, or -1. Leaves the stream at its start.
int64_t StreamLength64(FILE* stream);
// Flushes the stream and cuts (or extends) its file to length bytes. The stream's position is
// unspecified afterwards: seek before the next read or write.
int TruncateStream64(FILE* stream, uint64_t length);

// Case-insensitive comparison that folds only the letters A to Z, whatever the locale.
int CompareNoCase(const char* a, const char* b);
int CompareNoCaseN(const char* a, const char* b, std::size_t n);

// ---------------------------------------------------------------------------------------------
// Temporary files and guarded opening (tempfiles.cpp)

extern int32_t UniqueExtensionCounter;  // only grows; its low 15 bits form the extension
constexpr std::size_t TempNamePrefixSize = 16;
extern char TempNamePrefix[TempNamePrefixSize];  // empty; put between directory and extension
extern const char NoSpaceMessage[];              // ""
extern const char OpenFailurePrefix[];           // ""

char* MakeTempPath(char* path, const char* ext);
int CreateTempFile(char* path, const char* ext, uint32_t bytesNeeded);
FILE* OpenTempStream(char* path, const char* ext, uint32_t bytesNeeded);
void MakeFullPath(char* out, const char* name);
char* SetUniqueExtension(char* name);
char* SetNumberedExtension(char* name, int number);
int GetFileDateTime(const char* name);
int RemoveFile(const char* name);
void MakeDiskName(char* buffer, int first, int second);
FILE* OpenStreamOrExit(const char* name, const char* mode);
int OpenReadWriteOrExit(const char* name);
int OpenReadOnlyOrExit(const char* name);
int CreateFileOrExit(const char* name);
[[noreturn]] void ReportOpenFailure(const char* name);

// ---------------------------------------------------------------------------------------------
// Drive, volume and directory queries (drives.cpp)

extern int32_t MaxNameLength;  // set by ReadNameLimits
extern int32_t MaxPathLength;  // set by ReadNameLimits

int CheckDriveReady(char letter);
int ReadNameLimits(int drive);
int HasFreeSpace(unsigned char drive, uint32_t bytesNeeded);
int GetShortName(const char* name, char* out);
int GetDirectorySize(const char* directory, int total);

// ---------------------------------------------------------------------------------------------
// Text-stream readers and the name record (streams.cpp)

int FindInStream(FILE* stream, const char* text);
int SkipToByte(FILE* stream, int byte);
int ReadLine(char* buffer, int size, FILE* stream);
int WriteNameRecord(FILE* stream, const char* name);

// ---------------------------------------------------------------------------------------------
// String editing and character helpers (strings.cpp, charsets.cpp)

extern const char ReservedNameChars[];
extern const char SymbolAndAlnumChars[];
extern const char* const SymbolAndAlnumTail;  // points into SymbolAndAlnumChars
extern const char SentencePunctuation[];
extern const char HexDigitsUpper[];
extern const char HexDigitsLower[];

void DecodeHex(char* dst, const char* src);
char* FindNoCase(const char* text, const char* search);
char* FindLastNoCase(const char* text, const char* search);
int TrimTrailingSpaces(char* text);
int TrimTrailingTabs(char* text);
int RemoveSpaces(char* text);
char* CutAtLastCR(char* text);
int TrimLeadingTabs(char* text);
int TrimLeadingSpaces(char* text);
void TranslateChars(char* dst, const char* src, const char* table);
char* FindNthChar(const char* text, int c, int n);
void CopyUntilChar(char* dst, const char* src, int stop);
void KeepCharsInSet(char* dst, char* src, const char* set);
void ReplaceCharsInSet(char* dst, char* src, const char* set);
void UpperCaseLatin1(char* text);
void LowerCaseLatin1(char* text);
int IsCharInSet(int c, const char* set);
int IsCharNotInSet(int c, const char* set);

#endif
