// 64-bit positions and lengths on standard streams, on the 32-bit Windows build too, where
// fseek and ftell stop at 2 GiB. Results: 0 for success, -1 for failure.
#ifndef KESTRUNE_STREAM64_H
#define KESTRUNE_STREAM64_H

#include <cstdint>
#include <cstdio>

// Moves the stream to offset bytes from the start of the file.
int SeekStream64(FILE* stream, uint64_t offset);
// The stream's position, or -1.
int64_t TellStream64(FILE* stream);
// The length of the file behind the stream, or -1. Leaves the stream at its start.
int64_t StreamLength64(FILE* stream);
// Flushes the stream and cuts (or extends) its file to length bytes. The stream's position is
// unspecified afterwards: seek before the next read or write.
int TruncateStream64(FILE* stream, uint64_t length);

#endif
