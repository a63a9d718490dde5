// The classic result codes every layer reports its failures with, from the file class up to
// the movie toolbox's calls: a 16-bit OSErr, 0 for success.
#ifndef KESTRUNE_IO_RESULT_CODES_H
#define KESTRUNE_IO_RESULT_CODES_H

#include <cstdint>

typedef int16_t OSErr;

constexpr OSErr noErr = 0;
constexpr OSErr dskFulErr = -34;
constexpr OSErr ioErr = -36;
constexpr OSErr eofErr = -39;
constexpr OSErr fnfErr = -43;
constexpr OSErr dupFNErr = -48;
constexpr OSErr paramErr = -50;
constexpr OSErr memFullErr = -108;
constexpr OSErr resNotFound = -192;
constexpr OSErr mapReadErr = -199;
constexpr OSErr couldNotResolveDataRef = -2000;
constexpr OSErr invalidMovie = -2010;
constexpr OSErr invalidSampleTable = -2011;
constexpr OSErr invalidDataRef = -2012;
constexpr OSErr movieToolboxUninitialized = -2020;
constexpr OSErr noMovieFound = -2048;

#endif
